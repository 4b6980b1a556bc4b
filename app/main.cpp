// zorvik-icq: the desktop application.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "app/Application.h"
#include "app/Language.h"
#include "app/SingleInstance.h"
#include "app/VeltCommonUnit.h"
#include "app/VeltUnit.h"
#include "platform/qt/QtMainLoop.h"

namespace {
// A graphical session is there when a display is named or a platform was chosen explicitly.
bool HaveDisplay() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

// The options, read before any window: --help and --version need no display. False (after a
// message) when a value is not acceptable.
bool ReadOptions(int argc, char** argv, zv::app::TStartOverrides& Overrides) {
  QCoreApplication core(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zorvik-icq"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Zorvik ICQ. The options below replace the stored settings for this run; "
                     "the password comes from ZV_PASSWORD."));
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Login server host."),
                            QStringLiteral("host"));
  QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Login server port."),
                          QStringLiteral("port"));
  QCommandLineOption uin(QStringLiteral("uin"), QStringLiteral("UIN to sign on with."),
                         QStringLiteral("uin"));
  QCommandLineOption tls(QStringLiteral("tls"), QStringLiteral("Sign on over TLS."));
  QCommandLineOption language(QStringLiteral("language"),
                              QStringLiteral("Interface language: ru (the default) or en."),
                              QStringLiteral("code"));
  parser.addOptions({server, port, uin, tls, language});
  parser.process(core);  // --help, --version and unknown options end the program here
  Overrides.Server = parser.value(server);
  if (parser.isSet(port)) {
    bool ok = false;
    int value = parser.value(port).toInt(&ok);
    if (!ok || value < 1 || value > 65535) {
      std::fprintf(stderr, "zorvik-icq: --port takes a number from 1 to 65535.\n");
      return false;
    }
    Overrides.Port = value;
  }
  Overrides.UIN = parser.value(uin);
  Overrides.TLS = parser.isSet(tls);
  if (parser.isSet(language)) {
    Overrides.Language = parser.value(language);
    if (!zv::app::IsInterfaceLanguage(Overrides.Language)) {
      std::fprintf(stderr, "zorvik-icq: --language takes ru or en.\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Histories, settings, received files and the status history are the user's alone.
  umask(077);
  zv::app::TStartOverrides overrides;
  if (!ReadOptions(argc, argv, overrides)) return 2;
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "zorvik-icq: no graphical display here; the command-line client zorvik-cli "
                 "works without one (scripts/run --cli starts the demo with it).\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorvik-icq"));
  QApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("zorvik-icq"));
  overrides.Password = qEnvironmentVariable("ZV_PASSWORD");
  qunsetenv("ZV_PASSWORD");
  // Folders an earlier version made readable by others are closed to them.
  for (const QString& dir : {zv::app::DefaultHomeDir(), zv::app::ConfigDir()})
    if (QFileInfo(dir).isDir())
      QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  zv::app::TSingleInstance instance(zv::app::ConfigDir());
  if (!instance.Start()) {
    std::fprintf(stderr,
                 "zorvik-icq: already running with this settings folder; its window is brought "
                 "to the front.\n");
    return 0;
  }
  zv::app::InstallInterfaceLanguage(
      overrides.Language.isEmpty() ? zv::app::StoredInterfaceLanguage() : overrides.Language);
  zv::TQtMainLoop loop;
  int rc = 0;
  {
    zv::app::TApplicationWindows windows(overrides);
    QObject::connect(&instance, &zv::app::TSingleInstance::Activated, windows.VeltForm.get(), [&] {
      windows.VeltForm->showNormal();
      windows.VeltForm->raise();
      windows.VeltForm->activateWindow();
    });
    // The main window can be closed while the first logon dialog is still up: then there is
    // nothing left to run.
    if (windows.VeltForm->isVisible()) rc = QApplication::exec();
  }
  return rc;
}
