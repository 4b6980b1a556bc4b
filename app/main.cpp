// zorvik-icq: the desktop application.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/Application.h"
#include "platform/qt/QtMainLoop.h"

namespace {
// A graphical session is there when a display is named or a platform was chosen explicitly.
bool HaveDisplay() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
         std::getenv("QT_QPA_PLATFORM");
}
}  // namespace

int main(int argc, char** argv) {
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "zorvik-icq: no graphical display here; the command-line client zorvik-cli "
                 "(scripts/run with arguments) works without one.\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorvik-icq"));
  QApplication::setDesktopFileName(QStringLiteral("zorvik-icq"));
  zv::TQtMainLoop loop;
  int rc = 0;
  {
    zv::app::TApplicationWindows windows;
    rc = QApplication::exec();
  }
  return rc;
}
