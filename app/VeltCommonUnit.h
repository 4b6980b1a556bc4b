#pragma once

// The application-wide settings every window reads: loaded from the settings file and applied by
// the options window, read by the main window and the windows it opens.

#include <QString>
#include <QStringList>
#include <string>

#include "protocol/CodeTables.h"

class QTime;

namespace zv::app {

struct TVeltCommon {
  QString VeltHomeDir;
  QString SessionDir;
  // Where received files go; empty: the desktop's download folder.
  QString ReceiveDir;
  QString AutoUIN;
  QString AutoPassword;  // plain text in memory only; stored protected
  int StartStatus = 0;
  bool Birthday = false;
  int ReconnectInterval = 20;
  bool LoadMainFormPos = true;
  bool SaveMainFormPos = false;
  int MaxLogLines = 4096;
  int KeepAliveInterval = 60;
  // Enter sends a chat's message (Shift+Enter: a new line); off, Enter makes a new line and
  // Ctrl+Enter sends.
  bool EnterSends = true;
  QString AutoAwayMessage;
  // The line published with the status.
  QString StatusNote;
  // "Away" and "not available" by themselves after these minutes without input (0: never).
  int AutoAwayMinutes = 10;
  int AutoNAMinutes = 30;
  // Misspelt words underlined in the chat and SMS inputs.
  bool SpellCheck = true;
  QString SoundInICQ = QStringLiteral("InICQ.wav");
  QString SoundOutICQ = QStringLiteral("OutICQ.wav");
  QString SoundInSMS = QStringLiteral("InICQ.wav");
  QString SoundOutSMS = QStringLiteral("OutICQ.wav");
  QString SoundInURL = QStringLiteral("InURL.wav");
  QString SoundOutURL = QStringLiteral("OutURL.wav");
  QString SoundOutICQDirect = QStringLiteral("OutICQ.wav");
  QString SoundOnline = QStringLiteral("Online.wav");
  QString SoundOffline = QStringLiteral("Offline.wav");
  QString SoundDefault = QStringLiteral("Default.wav");
};

// The lines of the status history kept in memory and shown: the newest.
inline constexpr int MaxStatusHistoryLines = 10000;

// The one instance of the process.
TVeltCommon& Velt();

// The eight states of the status selector in its order (also the start-status list).
QStringList StatusCaptions();

// The default home directory: the application's folder in the user's data location.
QString DefaultHomeDir();
// The desktop's download folder (XDG), else ~/Downloads; and the folder received files go to.
QString DefaultReceiveDir();
QString ReceiveFolder();
// The settings file and the folder that holds it.
QString SettingsFilePath();
QString ConfigDir();
// A contact's (or the user's) status while offline, as the contact store keeps it.
constexpr int OfflineStatus = static_cast<int>(S_OFFLINE);

// A time in the user's long time format, without the zone name Qt's long format adds.
QString LongTimeText(const QTime& Time);
// Text for one entry of a history file: every line after the first is indented by a tab, so
// that no line of a message can read as an entry of its own.
QString HistoryEntryText(const QString& Text);
// Where the installed sounds are: beside the program (build tree) or in its share folder.
QString SoundsDir();

// Texts between the windows and the engine, which keeps them as UTF-8.
QString FromEngine(const std::string& Text);
std::string ToEngine(const QString& Text);

}  // namespace zv::app
