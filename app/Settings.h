#pragma once

// The settings as one value: what the settings file holds, read once at start before any window,
// applied to the engine and the application, edited as a copy by the options window and stored
// atomically (QSettings writes a new file and renames it over the old one).

#include <QRect>
#include <QString>
#include <QStringList>

#include "app/SecretStore.h"
#include "app/VeltCommonUnit.h"
#include "engine/ICQClient.h"

namespace zv::app {

struct TSettings : TVeltCommon {
  // The network: the engine's settings.
  QString ICQServer = QString::fromLatin1(DefaultICQServer);
  int ICQPort = DefaultICQPort;
  bool UseTLS = false;
  QString TLSPins;  // "server:port=fingerprint" lines
  int TimeOut = 0;
  int PortRangeFirst = 3000;
  int PortRangeLast = 50000;
  bool DisableDirectConnections = false;
  // Files with today's clients: the rendezvous proxy ("host" or "host:port"; empty: the server's
  // host), whether files go through it only, and port mapping on the home router.
  QString FileProxy;
  bool FileProxyAlways = false;
  bool PortMapping = false;
  bool ProxyAuth = false;
  QString ProxyHost;
  QString ProxyPass;  // plain in memory only; stored protected
  int ProxyPort = 0;
  bool ProxyResolve = false;
  int ProxyType = 0;      // the position in the options' list: none, SOCKS4, SOCKS5, HTTP, HTTPS
  QString ProxyUserID;    // for this run: not stored
  int ErrorLanguage = 0;  // 0 Russian, 1 English

  // The desktop.
  bool TrayIcon = true;
  bool Notifications = true;
  QString InterfaceLanguage;  // read at start by itself, before the texts are made

  // The main window's switches and view.
  bool Popups = true;
  bool FlashWindowAllowed = true;
  bool ChatsInTaskBar = true;
  bool SaveOnExit = true;
  bool UseAutoUIN = true;
  int SortOrder = -3;
  int ViewStyle = 3;  // vsReport
  // The main window's bounds: as read (BoundsRead of left, top, width, height, in that order,
  // the first missing one ends the reading) and as written when SaveMainFormPos is on.
  QRect Bounds;
  int BoundsRead = 0;

  // The defaults of a first start: the home folder in the user's data location, error texts in
  // the interface's language.
  static TSettings Defaults();

  // Reads the settings file over these values: a missing key keeps its value, a value of the
  // wrong type keeps it too and is named in Errors (one text each, in the interface's language).
  // The automatic logon password is read with the empty text as its default.
  void Load(const QString& Path, TSecretStore& Secrets, QStringList* Errors);
  // Writes the values named (all when none is named; the view and bounds only with all). False
  // when the file cannot be written or a secret cannot be protected (that one is left as it was,
  // never written in the clear).
  bool Store(const QString& Path, TSecretStore& Secrets, const QStringList& Only = {}) const;
  // The network values into the engine.
  void ApplyToEngine(TICQClient& Engine) const;
  // Makes the home folder when it is missing; an error text when it cannot be made.
  QString MakeHomeDir() const;
  // The values the application-wide settings of every window hold.
  const TVeltCommon& Common() const { return *this; }

  // The proxy type at a position of the options' list, and back (-1: none there).
  static TProxyType ProxyTypeAt(int Index);
  static int ProxyTypeIndex(TProxyType Type);
};

}  // namespace zv::app
