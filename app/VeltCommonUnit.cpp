/*
 * Keeps the one settings object and works out the paths and text forms that the windows share.
 * Velt() builds the object on its first call and hands out the same reference afterwards, so a
 * change made through it is seen by the next reader. ReceiveFolder() prefers the folder set there
 * and falls back to the default, while SettingsFilePath() builds on ConfigDir(). The other
 * functions hold no state of their own.
 */
#include "app/VeltCommonUnit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTime>

namespace zv::app {

TVeltCommon& Velt() {
  static TVeltCommon common;
  return common;
}

QStringList StatusCaptions() {
  // The position counts: it matches StatusTable in VeltConnection.cpp, where index 7 is the
  // offline entry.
  return {QCoreApplication::translate("zv::app::TVeltCommon", "Доступен"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Хочу общаться"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Ушёл"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Недоступен"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Занят"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Не беспокоить"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Невидимый"),
          QCoreApplication::translate("zv::app::TVeltCommon", "Отключен")};
}

QString DefaultHomeDir() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return base + QStringLiteral("/zorvik-icq");
}

QString DefaultReceiveDir() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/Downloads");
  return dir;
}

QString ReceiveFolder() {
  return Velt().ReceiveDir.isEmpty() ? DefaultReceiveDir() : Velt().ReceiveDir;
}

QString ConfigDir() {
  // A folder of its own on request (the demo keeps its settings apart from the user's).
  QString own = qEnvironmentVariable("ZV_CONFIG_DIR");
  if (!own.isEmpty()) return own;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/zorvik-icq");
}

QString HistoryEntryText(const QString& Text) {
  QString out = Text;
  // The pair goes first; replacing single returns first would turn "\r\n" into two line ends.
  // "a\r\nb" becomes "a\n\tb".
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  out.replace(QStringLiteral("\n"), QStringLiteral("\n\t"));
  return out;
}

QString LongTimeText(const QTime& Time) {
  QString format = QLocale().timeFormat(QLocale::LongFormat);
  // The zone is the letter t (repeated for longer forms) with the spaces around it.
  format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*")));
  // Removing the zone can leave a space at either end of the format, hence the trim.
  return QLocale().toString(Time, format.trimmed());
}

QString SettingsFilePath() { return ConfigDir() + QStringLiteral("/zorvik-icq.conf"); }

QString SoundsDir() {
  QString exe = QCoreApplication::applicationDirPath();
  // Installed: <prefix>/bin/zorvik-icq and <prefix>/share/zorvik-icq/sounds; built: build/bin
  // and build/share/zorvik-icq/sounds.
  QString dir = QDir::cleanPath(exe + QStringLiteral("/../share/zorvik-icq/sounds"));
  // An empty result means that no sounds folder was found beside the program.
  if (QFileInfo(dir).isDir()) return dir;
  return QString();
}

QString FromEngine(const std::string& Text) { return QString::fromStdString(Text); }

std::string ToEngine(const QString& Text) { return Text.toStdString(); }

}  // namespace zv::app
