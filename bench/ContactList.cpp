// bench-contact-list [N]: the desktop application signs on to zorvik-server with N contacts
// (default 5,000) in its server-stored list, offscreen. contacts_fill_ms: from the list's
// arrival to the store and the view filled and the view painted (median of the first arrival
// and five reloads). status_updates_per_s: 1,000 status changes applied to the contacts, the
// view painted after the last.

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/Application.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/app/AppWorld.h"

using namespace zv;
using namespace zv::app;

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (n <= 0 || n > 30000) {
    std::fprintf(stderr, "usage: bench-contact-list [N], N from 1 to 30000\n");
    return 2;
  }
  TQtMainLoop loop;
  test::TAppWorld world;
  std::vector<test::TListEntry> entries;
  entries.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    entries.push_back({static_cast<std::uint32_t>(200000 + i),
                       (i % 2 ? "Контакт " : "Contact ") + std::to_string(i), 0,
                       static_cast<std::uint16_t>(1 + i % 3), false, ""});
  world.SetList({{1, "Общие"}, {2, "Работа"}, {3, "Семья"}}, entries);
  world.WriteSettings({{"SortOrder", "-1"}});

  std::vector<double> fills;
  QElapsedTimer clock;
  bool arrived = false;
  TApplicationWindows windows;
  TVeltForm& velt = *windows.VeltForm;
  QObject::connect(&velt, &TVeltForm::StatusHistoryAdded, [&](const QString& Text) {
    if (Text == QStringLiteral("Контакт-лист получен.")) {
      clock.start();
      arrived = true;
    } else if (arrived && Text == QStringLiteral("beta: SmartResort ended") &&
               velt.ListModel().Count() == n) {
      velt.ListWidget()->repaint();
      fills.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      arrived = false;
    }
  });
  auto waitFills = [&](size_t Count) {
    return test::WaitForQt([&] { return fills.size() >= Count; }, 120000);
  };
  if (!waitFills(1)) {
    std::fprintf(stderr, "the list did not arrive\n");
    return 1;
  }
  for (size_t i = 2; i <= 6; ++i) {
    velt.ReloadContactsAction->trigger();
    if (!waitFills(i)) {
      std::fprintf(stderr, "a reload did not arrive\n");
      return 1;
    }
  }
  std::vector<double> sorted = fills;
  std::sort(sorted.begin(), sorted.end());
  std::printf("contacts: %d\n", n);
  std::printf("first_fill_ms: %.1f\n", fills[0]);
  std::printf("contacts_fill_ms: %.1f\n", sorted[sorted.size() / 2]);

  // Status changes as the engine reports them, spread over the contacts.
  const Cardinal statuses[] = {0x0000, 0x0001, 0x0011, 0x0013, 0x0020, 0x0005};
  constexpr int Updates = 1000;
  QElapsedTimer updates;
  updates.start();
  for (int i = 0; i < Updates; ++i)
    velt.ICQClientStatusChange(QString::number(200000 + (i * 7919) % n), statuses[i % 6]);
  velt.ListWidget()->repaint();
  double seconds = static_cast<double>(updates.nsecsElapsed()) / 1e9;
  std::printf("status_updates_per_s: %.0f\n", Updates / seconds);
  return 0;
}
