#pragma once

// What the application's windows reach of it: the engine, the contact store, sounds, the alarm,
// the status line, the menus' switches and the settings. The main window provides it; a window
// includes this header, never another window's.

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "app/VeltCommonUnit.h"
#include "engine/ICQClient.h"

class QIcon;

namespace zv::app {

class TAppServices {
 public:
  virtual ~TAppServices() = default;

  virtual TICQClient& Engine() = 0;
  virtual const TVeltCommon& Settings() const = 0;

  // ---- Contact store
  virtual QString ContactField(const QString& UIN, const QString& Field) const = 0;
  // The pending-event mark of a contact (0 none, 1 message, ... as the list shows them).
  virtual void SetChatStatus(const QString& UIN, int Code) = 0;
  // The icon of the contact's status, as the list shows it; an image of the list by its index.
  virtual QIcon ContactIcon(const QString& UIN) const = 0;
  virtual QIcon ListImage(int Index) const = 0;
  // True once per contact and sign-on: the first chat window of the session marks its start.
  virtual bool StartChatSession(const QString& UIN) = 0;
  // The whole store as its lines, and replacing all of it.
  virtual QStringList ContactStoreLines() const = 0;
  virtual void SetContactStoreLines(const QStringList& Lines) = 0;
  // The contact list view built anew from the server's records and the store.
  virtual void RefreshContactList() = 0;
  // A fresh item ID for the server-stored list (1..32767, used by no entry).
  virtual Word GenerateEntryID() = 0;
  // The groups of the last server-stored list, (name, ID) in its order.
  virtual std::vector<std::pair<QString, int>> Groups() const = 0;

  // ---- Other windows
  // The contact dialog for a directory result: to be added, awaiting authorization.
  virtual void AddFoundContact(const QString& UIN, const QString& Nick) = 0;
  virtual void DisplayInfoAbout(const QString& UIN) = 0;
  virtual void ShowChat(const QString& UIN) = 0;
  // A line of the program's own in the contact's chat history (a file sent or received).
  virtual void ChatNote(const QString& UIN, const QString& Text) = 0;

  // ---- Feedback
  virtual void PlaySoundFile(const QString& FileName) = 0;
  virtual void StartAlarm() = 0;
  virtual void StatusMessage(const QString& Text) = 0;

  // ---- The menus' switches
  virtual bool PopupsOn() const = 0;
  virtual bool FlashOn() const = 0;
  virtual bool ChatsInTaskbar() const = 0;
};

}  // namespace zv::app
