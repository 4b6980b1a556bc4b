#pragma once

// The desktop application in a known world: its settings and data in a fresh temporary home,
// zorvik-server on loopback with the account 100100 and a server-stored list of contacts, and
// engines that sign on as those contacts with the statuses asked for. Used by the application's
// tests, the screenshots and the contact-list benchmark.

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ICQClient.h"
#include "tests/support/ServerRunner.h"

namespace zv::test {

// Runs the Qt event loop until Ready holds; false when Ms milliseconds pass first.
bool WaitForQt(const std::function<bool()>& Ready, int Ms = 10000);

// The interface's own texts in every top-level widget (menus too, shown or not) and its
// children: window titles, labels, buttons, group and tab titles, combo-box items, actions, tool
// tips and column headers; not what the user or the network put in edits and lists. Each as
// "ObjectClass: text".
QStringList InterfaceTexts();

struct TListEntry {
  std::uint32_t UIN;
  std::string Nick;        // UTF-8
  std::uint16_t Type = 0;  // 0 buddy, 2 visible, 3 invisible, 14 ignore
  std::uint16_t GroupId = 1;
  bool AwaitingAuth = false;
  std::string Cellular;
};

class TAppWorld {
 public:
  static constexpr std::uint32_t OwnUIN = 100100;
  static constexpr const char* OwnPassword = "secret-42";

  // Points the XDG folders at a temporary home and starts the server with the own account.
  TAppWorld();
  ~TAppWorld();

  TServerRunner& Server() { return *FServer; }
  QString Home() const { return Dir.path(); }
  // The server also listens for TLS with this self-signed certificate.
  std::string TLSCertFile() const {
    return (Dir.path() + QStringLiteral("/tls-cert.pem")).toStdString();
  }
  // Adds an account (stops and restarts the server); Nick in UTF-8.
  void AddAccount(std::uint32_t UIN, const std::string& Password, const std::string& Nick);
  // Replaces the own account's server-stored list: groups first (id, name), then entries.
  void SetList(const std::vector<std::pair<std::uint16_t, std::string>>& Groups,
               const std::vector<TListEntry>& Entries);
  // Writes settings values (group Velt) before the application starts; the server's address,
  // the own UIN and (unless WithPassword is false) its protected password come first.
  void WriteSettings(const std::vector<std::pair<QString, QString>>& Values,
                     bool WithPassword = true);
  QString SettingsFile() const;
  // The offline messages the server keeps for UIN, read from its store while it runs.
  std::size_t OfflineWaiting(std::uint32_t UIN);
  // An engine signed on as UIN with Status, on the calling thread's main loop; it has the own
  // UIN in its list. Waits up to 10 s. Direct connections only when asked for.
  std::unique_ptr<TICQClient> SignOn(std::uint32_t UIN, const std::string& Password,
                                     Cardinal Status, bool Direct = false);

 private:
  QTemporaryDir Dir;
  std::unique_ptr<TServerRunner> FServer;
};

}  // namespace zv::test
