#pragma once

// The chat window: one per contact the user talks to. It shows the conversation's history, kept
// in the contact's history file, and sends the outgoing text as one of eleven kinds of message,
// through the server or over a direct connection.
//
// No line is ever lost: each is appended to the history file as it is added (UTF-8, flushed),
// and the file is trimmed to the longest history kept only when the window closes, by writing a
// new file and putting it in the old one's place. A file that is not valid UTF-8 is read in the
// network code page (older histories). Received text is shown as plain text, never as markup;
// web addresses in it are marked as links, opened only when clicked.

#include <QFile>
#include <QString>
#include <QWidget>
#include <functional>

#include "app/AppServices.h"
#include "app/TypingState.h"

class QAction;
class QComboBox;
class QLabel;
class QTimer;
class QPlainTextEdit;
class QPushButton;
class QUrl;

namespace zv::app {

// The kinds of history lines (the first argument of AddToHistory and MessageReceive).
enum THistoryKind {
  hkMessage = 0,
  hkSMS = 1,
  hkURL = 2,
  hkContactsRequest = 3,
  hkContacts = 4,
  hkAuth = 5,
  hkDirectMessage = 6,
  hkDirectContactsRequest = 7,
  hkDirectContacts = 8,
  hkError = 255,
};

class TChatForm : public QWidget {
  Q_OBJECT
 public:
  // The message kinds of the selector, in its order.
  enum TSendKind {
    skAuto,
    skMessage,
    skMessageAndSMS,
    skSMS,
    skURL,
    skContactsRequest,
    skContacts,
    skAuthRequest,
    skDirectMessage,
    skDirectContactsRequest,
    skDirectContacts,
  };
  static constexpr int MaxOutgoing = 3000;

  TChatForm(TAppServices& Services, const QString& UIN, QWidget* Parent = nullptr);
  // Trims the history file; uses no service, so it may run after the owner has begun to go.
  ~TChatForm() override;

  const QString& UIN() const { return FUIN; }
  // An incoming item of the given kind (hkMessage, hkURL, hkContactsRequest, hkContacts).
  // Sent: when an offline message was sent (seconds since the epoch), 0: now.
  void MessageReceive(int Kind, const QString& Text, bool Offline, qint64 Sent = 0);
  // A line of the program's own, with the time, that does not bring the window up.
  void AddNote(const QString& Text);
  // Shows the window without taking the keyboard from the window the user is in; it comes to the
  // front only when no window of ours is active.
  void ShowQuietly();
  void AuthMsgReceive(bool Granted, const QString& Reason);
  // The contact typing to us (TYPING_BEGUN) or no more; the mark goes by itself after 10 s.
  void PeerTyping(int State);
  bool PeerIsTyping() const;
  void AddToHistory(int Kind, bool Own, bool Offline, const QString& Msg, qint64 Sent = 0);
  void StartAlarm();
  // Sends the outgoing text as the selected kind (what SendAction does).
  void Send();
  QString HistoryFilePath() const;
  QStringList HistoryLines() const;

  // Opens a link of the history the user clicked (the desktop's handler for it).
  std::function<void(const QUrl&)> OpenLink;

  QPlainTextEdit* HistoryMemo;
  QPlainTextEdit* OutMessMemo;
  QComboBox* MsgTypeComboBox;
  QPushButton* SendButton;
  QAction* SendAction;
  QLabel* TypingLabel;

 protected:
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void LoadHistory();
  void AppendToFile(const QString& Line);
  void TrimHistoryFile();
  void AppendLine(const QString& Line);
  bool ParseContacts(const QString& Text, TStringList& List);
  void SetCaptionFromNick();

  TAppServices& Services;
  QString FUIN;
  QString FPath;
  QString FSessionDir;
  int FKeep;  // the longest history kept
  QFile History;
  bool HistoryFailed = false;  // the failure was reported once; the window goes on
  int LineCount = 0;
  // What the contact was last told of our typing, and the clock of the pause.
  TTypingState Typing;
  QTimer* TypingTimer;
  QTimer* PeerTypingTimer;
  void TellTyping(int State);
};

}  // namespace zv::app
