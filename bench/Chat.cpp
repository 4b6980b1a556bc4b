// bench-chat [N]: N incoming messages (default 10,000) for one contact through the desktop
// application's handlers into its open chat window (offscreen), each line appended to the
// history file as it comes, with the history kept to 10,000 lines; then the window is closed
// (the history file trimmed). chat_msgs_per_s: the messages over the time from the first to the
// window closed.

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

#include "app/Application.h"
#include "app/ChatUnit.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/app/AppWorld.h"

using namespace zv;
using namespace zv::app;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (n <= 0 || n > 1000000) {
    std::fprintf(stderr, "usage: bench-chat [N], N from 1 to 1000000\n");
    return 2;
  }
  TQtMainLoop loop;
  test::TAppWorld world;
  world.AddAccount(20001, "pw20001", "Борис");
  world.SetList({{1, "Общие"}}, {{20001, "Борис", 0, 1, false, ""}});
  world.WriteSettings({{"MaxLogLines", "10000"}});
  TApplicationWindows windows;
  TVeltForm& velt = *windows.VeltForm;
  if (!test::WaitForQt([&] { return velt.Engine().LoggedIn() && velt.ListModel().Count() == 1; })) {
    std::fprintf(stderr, "the application did not sign on\n");
    return 1;
  }
  const QString uin = QStringLiteral("20001");
  velt.ChatWindowFor(uin)->show();
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < n; ++i) {
    velt.ICQClientMessageRecv(
        QStringLiteral("Сообщение номер %1: the quick brown fox jumps over the lazy dog").arg(i),
        uin);
    if (i % 100 == 99) QCoreApplication::processEvents();  // the window paints as it would
  }
  QCoreApplication::processEvents();
  velt.ResetChatWindows();
  double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  std::printf("messages: %d, history kept: 10000 lines\n", n);
  std::printf("chat_msgs_per_s: %.0f\n", n / seconds);
  return 0;
}
