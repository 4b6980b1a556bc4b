// bench-app-start [RUNS]: the desktop application's start, offscreen, against zorvik-server on
// loopback with 200 contacts in the server-stored list (50 of them online). Each run is a new
// process that starts as the program does (QApplication, the interface language, the single
// instance, the windows) and reports:
//   first_frame_ms      from the process's spawn to the main window's first paint
//   first_frame_cpu_ms  the process's CPU time at that paint
//   signed_on_ms        from the spawn to signed on with the whole list in the view
//   rss_kib             the resident size then
// The figures are the median of RUNS runs (default 5), with min and max.

#include <spawn.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Application.h"
#include "app/Language.h"
#include "app/SingleInstance.h"
#include "app/VeltCommonUnit.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/app/AppWorld.h"

extern char** environ;

using namespace zv;

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long RssKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// The first paint of the watched window.
class TFirstPaint : public QObject {
 public:
  double At = 0, Cpu = 0;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && At == 0) {
      At = NowMs();
      Cpu = CpuMs();
    }
    return QObject::eventFilter(Watched, Event);
  }
};

// One start, in this process: prints "spawned-relative figures" as one line.
int Child(int argc, char** argv, double Spawned) {
  umask(077);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zorvik-icq"));
  app::TSingleInstance instance(app::ConfigDir());
  if (!instance.Start()) return 3;
  app::InstallInterfaceLanguage(app::StoredInterfaceLanguage());
  TQtMainLoop loop;
  TFirstPaint paint;
  app::TApplicationWindows windows;
  windows.VeltForm->installEventFilter(&paint);
  const bool ready = test::WaitForQt(
      [&] {
        return paint.At > 0 && windows.VeltForm->Engine().LoggedIn() &&
               windows.VeltForm->ListModel().Count() == 200;
      },
      30000);
  if (!ready) return 4;
  const double signedOn = NowMs();
  std::printf("%.2f %.2f %.2f %ld\n", paint.At - Spawned, paint.Cpu, signedOn - Spawned, RssKiB());
  return 0;
}

struct TRun {
  double FirstFrame, FirstFrameCpu, SignedOn;
  long Rss;
};

bool RunOnce(const std::string& Self, TRun& Run) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string spawned = std::to_string(NowMs());
  std::vector<char*> args = {const_cast<char*>(Self.c_str()), const_cast<char*>("--child"),
                             const_cast<char*>(spawned.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, Self.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return false;
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%lf %lf %lf %ld", &Run.FirstFrame, &Run.FirstFrameCpu,
                     &Run.SignedOn, &Run.Rss) == 4;
}

template <typename T>
void Print(const char* Name, std::vector<TRun>& Runs, T TRun::*Field, const char* Unit) {
  std::vector<T> v;
  for (const TRun& r : Runs) v.push_back(r.*Field);
  std::sort(v.begin(), v.end());
  std::printf("%s: %.1f %s (min %.1f, max %.1f)\n", Name, static_cast<double>(v[v.size() / 2]),
              Unit, static_cast<double>(v.front()), static_cast<double>(v.back()));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 3 && std::string(argv[1]) == "--child") return Child(argc, argv, std::atof(argv[2]));
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs <= 0 || runs > 100) {
    std::fprintf(stderr, "usage: bench-app-start [RUNS], RUNS from 1 to 100\n");
    return 2;
  }
  QCoreApplication core(argc, argv);
  TQtMainLoop loop;
  test::TAppWorld world;  // the folders of the runs and the server
  std::vector<test::TListEntry> entries;
  for (int i = 0; i < 200; ++i)
    entries.push_back({static_cast<std::uint32_t>(300000 + i), "Contact " + std::to_string(i), 0,
                       static_cast<std::uint16_t>(1 + i % 2), false, ""});
  world.SetList({{1, "Общие"}, {2, "Работа"}}, entries);
  std::vector<std::unique_ptr<TICQClient>> online;
  for (int i = 0; i < 50; ++i) {
    const auto uin = static_cast<std::uint32_t>(300000 + i);
    world.AddAccount(uin, "pw", "Contact " + std::to_string(i));
  }
  for (int i = 0; i < 50; ++i)
    online.push_back(world.SignOn(300000 + static_cast<std::uint32_t>(i), "pw", 0));
  world.WriteSettings({{"StartStatus", "0"}});
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return 1;
  path[n] = 0;
  std::vector<TRun> results;
  for (int i = 0; i < runs; ++i) {
    TRun r{};
    if (!RunOnce(path, r)) {
      std::fprintf(stderr, "run %d did not sign on\n", i + 1);
      return 1;
    }
    results.push_back(r);
  }
  Print("first_frame_cpu_ms", results, &TRun::FirstFrameCpu, "ms");
  Print("signed_on_ms", results, &TRun::SignedOn, "ms");
  Print("rss_after_sign_on_kib", results, &TRun::Rss, "KiB");
  Print("first_frame_ms", results, &TRun::FirstFrame, "ms");
  return 0;
}
