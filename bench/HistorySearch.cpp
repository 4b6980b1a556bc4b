// The history index over 1,000,000 lines in 100 conversations: how long it takes to build, its
// size against the files', and searches per second for words of different frequency.
// Usage: bench-history-search [LINES]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "app/HistoryIndex.h"

using namespace zv::app;

// Writes one log file per contact into a temporary directory, has THistoryIndex index them, and
// then times searches and a second sync against the same index. The index is built from the files
// on disk, so all of them must be written before the first Sync. One timer serves every
// measurement and is restarted before each search and before the last sync. The temporary
// directory holds both the logs and the index files, which is why their sizes can be compared from
// one place.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
  QTemporaryDir dir;
  const QStringList vocabulary =
      QStringLiteral(
          "привет как дела хорошо завтра встреча метро дача работа отпуск кино ужин вечер утро "
          "hello meeting tomorrow office train ticket coffee dinner weekend holiday report "
          "deadline "
          "письмо звонок пятница суббота воскресенье понедельник документ проект сервер клиент")
          .split(u' ');
  // A fixed seed gives the same text on every run with the same LINES, so figures from two builds
  // can be compared.
  std::mt19937 random(7);
  qint64 fileBytes = 0;
  const int contacts = 100;
  for (int c = 0; c < contacts; ++c) {
    QFile f(dir.path() + QStringLiteral("/%1.txt.log").arg(100000 + c));
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray out;
    // The division drops the remainder: 1,050 lines give 10 to each contact, 1,000 in all.
    const long lines = total / contacts;
    for (long i = 0; i < lines; ++i) {
      if (i % 200 == 0)
        out += QStringLiteral("Session start time: %1 10:00:00.\n")
                   .arg(QDate(2020, 1, 1).addDays(i / 200).toString(QStringLiteral("dd.MM.yyyy")))
                   .toUtf8();
      QString line = QStringLiteral("[10:%1:%2] <%3> ")
                         .arg(i % 60, 2, 10, QChar(u'0'))
                         .arg(i % 59, 2, 10, QChar(u'0'))
                         .arg(i % 2 ? QStringLiteral("Me") : QStringLiteral("Борис"));
      const int words = 3 + int(random() % 9);
      for (int w = 0; w < words; ++w) line += vocabulary[int(random() % vocabulary.size())] + u' ';
      // A rare word now and then, and a unique one per contact.
      if (i % 997 == 0) line += QStringLiteral("редкоеслово ");
      // Only the middle line gets this word, so уникум42 stands in one line of one file, 100042.
      if (i == lines / 2) line += QStringLiteral("уникум%1").arg(c);
      out += line.toUtf8() + '\n';
    }
    fileBytes += out.size();
    f.write(out);
  }
  // The clock covers the constructor as well as the first Sync.
  QElapsedTimer t;
  t.start();
  THistoryIndex index(dir.path());
  const int added = index.Sync();
  const double buildS = t.nsecsElapsed() / 1e9;
  qint64 indexBytes = 0;
  for (const QFileInfo& i : QDir(dir.path()).entryInfoList({QStringLiteral("history-index*")}))
    indexBytes += i.size();
  std::printf("lines indexed: %d in %.1f s; files %.1f MiB, index %.1f MiB (%.2f of the files)\n",
              added, buildS, fileBytes / 1048576.0, indexBytes / 1048576.0,
              double(indexBytes) / double(fileBytes));
  const struct {
    const char* Name;
    QString Words;
    QString UIN;
    QDate From, To;
  } queries[] = {
      {"common word, all", QStringLiteral("привет"), {}, {}, {}},
      {"two common words", QStringLiteral("встреча завтра"), {}, {}, {}},
      {"prefix", QStringLiteral("понед"), {}, {}, {}},
      {"rare word", QStringLiteral("редкоеслово"), {}, {}, {}},
      {"unique word", QStringLiteral("уникум42"), {}, {}, {}},
      {"one contact", QStringLiteral("кино"), QStringLiteral("100007"), {}, {}},
      {"date range", QStringLiteral("офис office"), {}, QDate(2020, 6, 1), QDate(2020, 12, 31)},
  };
  double worstMs = 0, totalS = 0;
  int searches = 0;
  for (const auto& q : queries) {
    std::vector<double> ms;
    size_t found = 0;
    for (int r = 0; r < 20; ++r) {
      t.restart();
      found = index.Search(q.Words, q.UIN, q.From, q.To).size();
      ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // Sorting puts the median at index 10 of the 20 timings, the upper of the two middle ones, and
    // the maximum last.
    std::sort(ms.begin(), ms.end());
    std::printf("%-18s %3zu hits  median %7.2f ms  max %7.2f ms\n", q.Name, found,
                ms[ms.size() / 2], ms.back());
    worstMs = std::max(worstMs, ms[ms.size() / 2]);
    // Only time spent inside Search is summed, so sorting and printing don't lower the final rate.
    for (double m : ms) totalS += m / 1000;
    searches += int(ms.size());
  }
  // An appended line costs a sync of one file.
  {
    // This contact's file is already indexed, so the sync meets a file that has grown, not a new
    // one. The block closes the file, which flushes the line to disk before Sync looks.
    QFile f(dir.path() + QStringLiteral("/100003.txt.log"));
    f.open(QIODevice::Append);
    f.write("[11:00:00] <Me> appended line\n");
  }
  t.restart();
  index.Sync();
  std::printf("sync after one appended line: %.1f ms\n", t.nsecsElapsed() / 1e6);
  std::printf("slowest median search: %.2f ms\n", worstMs);
  std::printf("history-search: %.0f searches/s\n", searches / totalS);
  return 0;
}
