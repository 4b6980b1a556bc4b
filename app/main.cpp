// zorvik-icq: the desktop application.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

#include "app/Application.h"
#include "platform/qt/QtMainLoop.h"

namespace {
// A graphical session is there when a display is named or a platform was chosen explicitly.
bool HaveDisplay() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}
}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "zorvik-icq: no graphical display here; the command-line client zorvik-cli "
                 "works without one (scripts/run --cli starts the demo with it).\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorvik-icq"));
  QApplication::setDesktopFileName(QStringLiteral("zorvik-icq"));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Zorvik ICQ. The options below replace the stored settings for this run; "
                     "the password comes from ZV_PASSWORD."));
  parser.addHelpOption();
  QCommandLineOption server(QStringLiteral("server"), QStringLiteral("Login server host."),
                            QStringLiteral("host"));
  QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Login server port."),
                          QStringLiteral("port"));
  QCommandLineOption uin(QStringLiteral("uin"), QStringLiteral("UIN to sign on with."),
                         QStringLiteral("uin"));
  parser.addOptions({server, port, uin});
  parser.process(app);
  zv::app::TStartOverrides overrides;
  overrides.Server = parser.value(server);
  overrides.Port = parser.value(port).toInt();
  overrides.UIN = parser.value(uin);
  overrides.Password = qEnvironmentVariable("ZV_PASSWORD");
  qunsetenv("ZV_PASSWORD");

  zv::TQtMainLoop loop;
  int rc = 0;
  {
    zv::app::TApplicationWindows windows(overrides);
    // The main window can be closed while the first logon dialog is still up: then there is
    // nothing left to run.
    if (windows.VeltForm->isVisible()) rc = QApplication::exec();
  }
  return rc;
}
