/*
 * Keeps an SQLite FTS5 table of message lines in step with a folder of text logs and answers word
 * searches from it. Sync goes through the folder inside one transaction and hands each log to
 * SyncFile, which uses the size, head hash, line count and day stored in the files table to resume
 * where the last run ended. ReadHistoryFile and SyncFile must number lines alike, since the line
 * number of a hit is used as a position in what ReadHistoryFile returns. A failed open leaves Db
 * null, after which Sync and Search return empty results.
 */
#include "app/HistoryIndex.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include "platform/CodePage.h"

namespace zv::app {

namespace {

const QString SessionPrefix = QStringLiteral("Session start time: ");
constexpr int HeadBytes = 256;  // a file whose first bytes changed was rewritten

// A line in UTF-8, or in the network code page as older histories were written.
QString DecodeLine(const QByteArray& Bytes) {
  // Decoding goes line by line, so one file may mix both encodings. The conversion to text has to
  // come before hasError, which reports on what has been decoded so far.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(Bytes);
  return utf8.hasError() ? QString::fromStdString(CodePageToUTF8(Bytes.toStdString())) : text;
}

// Owns one prepared statement and finalizes it on leaving scope. Parameters count from 1, columns
// from 0. If preparing fails, S stays null and Step and Run return false.
struct TStatement {
  sqlite3_stmt* S = nullptr;
  TStatement(sqlite3* Db, const char* Sql) { sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr); }
  ~TStatement() { sqlite3_finalize(S); }
  void Text(int I, const QString& V) {
    const QByteArray b = V.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because b is gone once this method
    // returns.
    sqlite3_bind_text(S, I, b.constData(), int(b.size()), SQLITE_TRANSIENT);
  }
  void Blob(int I, const QByteArray& V) {
    sqlite3_bind_blob(S, I, V.constData(), int(V.size()), SQLITE_TRANSIENT);
  }
  void Int(int I, qint64 V) { sqlite3_bind_int64(S, I, V); }
  bool Step() { return sqlite3_step(S) == SQLITE_ROW; }
  bool Run() {
    const int rc = sqlite3_step(S);
    // The reset lets the same statement run again with new values, as SyncFile does for its
    // inserts.
    sqlite3_reset(S);
    return rc == SQLITE_DONE;
  }
  QString Column(int I) const {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(S, I)),
                             sqlite3_column_bytes(S, I));
  }
};

bool Exec(sqlite3* Db, const char* Sql) {
  return sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The words of a query as FTS5 prefix terms, all required.
QString MatchExpression(const QString& Words) {
  // Punctuation separates words, so foo-bar 12 becomes "foo"* "bar"* "12"*, which FTS5 joins with
  // an implicit AND. The quotes keep a typed OR from acting as an operator. Terms of letters and
  // digits alone stay single tokens, which matters because a table with detail=column cannot
  // answer phrases of several.
  static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+"));
  QStringList terms;
  auto it = word.globalMatch(Words);
  while (it.hasNext()) terms << u'"' + it.next().captured() + QStringLiteral("\"*");
  return terms.join(u' ');
}

}  // namespace

QDate SessionDay(const QString& Line) {
  if (!Line.startsWith(SessionPrefix)) return {};
  QString rest = Line.mid(SessionPrefix.size()).trimmed();
  if (rest.endsWith(u'.')) rest.chop(1);
  // The date as the locale of the day wrote it, then the time: the date is what precedes the
  // last blank.
  const qsizetype blank = rest.lastIndexOf(u' ');
  // "Session start time: 05.03.2024 14:20:11." leaves "05.03.2024" here; without a blank the whole
  // rest is tried as a date.
  const QString date = blank > 0 ? rest.left(blank) : rest;
  // The first locale that can read the date wins, so the order decides ambiguous dates such as
  // 03/04/24.
  for (const QLocale& locale : {QLocale(), QLocale(QLocale::Russian), QLocale::c()}) {
    QDate d = locale.toDate(date, QLocale::ShortFormat);
    if (d.isValid()) {
      // A year read as 1924 becomes 2024, while 1999 stays.
      if (d.year() < 1970) d = d.addYears(100);  // two-digit years
      return d;
    }
  }
  for (const char* format : {"dd.MM.yyyy", "d MMM yyyy", "yyyy-MM-dd", "M/d/yy"}) {
    QDate d = QLocale::c().toDate(date, QString::fromLatin1(format));
    if (d.isValid()) return d.year() < 1970 ? d.addYears(100) : d;
  }
  return {};
}

std::vector<THistoryLine> ReadHistoryFile(const QString& Path) {
  std::vector<THistoryLine> out;
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return out;
  QDate day = QFileInfo(file).lastModified().date();
  while (!file.atEnd()) {
    QByteArray bytes = file.readLine();
    if (bytes.endsWith('\n')) bytes.chop(1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    const QString line = DecodeLine(bytes);
    if (const QDate d = SessionDay(line); d.isValid()) day = d;
    // Session lines and empty lines are kept too, so a position in this list equals the number n
    // that SyncFile stores.
    out.push_back({day, line});
  }
  return out;
}

QString THistoryIndex::IndexPath(const QString& Dir) {
  return Dir + QStringLiteral("/history-index.sqlite");
}

THistoryIndex::THistoryIndex(const QString& Dir) : FDir(Dir) {
  QDir().mkpath(Dir);
  const QByteArray path = IndexPath(Dir).toUtf8();
  if (sqlite3_open_v2(path.constData(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it carries the error text and
    // still has to be closed.
    FError = QString::fromUtf8(Db ? sqlite3_errmsg(Db) : "cannot open");
    sqlite3_close(Db);
    Db = nullptr;
    return;
  }
  // Waits up to 2000 ms for a lock instead of failing at once: the history window searches on one
  // connection while its thread syncs on another.
  sqlite3_busy_timeout(Db, 2000);
  // The index can always be built again from the files: speed before durability.
  Exec(Db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  if (!Exec(Db,
            "CREATE TABLE IF NOT EXISTS files(uin TEXT PRIMARY KEY, size INTEGER, head BLOB, "
            "lines INTEGER, day TEXT);"
            "CREATE VIRTUAL TABLE IF NOT EXISTS lines USING fts5(text, uin, day UNINDEXED, "
            "n UNINDEXED, detail=column, tokenize='unicode61 remove_diacritics 2');")) {
    FError = QString::fromUtf8(sqlite3_errmsg(Db));
    sqlite3_close(Db);
    Db = nullptr;
  }
}

THistoryIndex::~THistoryIndex() { sqlite3_close(Db); }

int THistoryIndex::Sync(const std::atomic<bool>* Stop) {
  if (!Db) return 0;
  int added = 0;
  QStringList seen;
  const QStringList names =
      QDir(FDir).entryList({QStringLiteral("*.txt.log")}, QDir::Files, QDir::Name);
  // One transaction spares a commit for each line. A stopped run still reaches COMMIT, so the
  // lines and the progress recorded in files are kept together.
  Exec(Db, "BEGIN");
  for (const QString& name : names) {
    // The suffix ".txt.log" has 8 characters: "12345.txt.log" gives "12345".
    const QString uin = name.left(name.size() - 8);
    seen << uin;
    if (Stop && *Stop) break;
    added += SyncFile(uin, FDir + u'/' + name, Stop);
  }
  // A file gone takes its lines along.
  if (!Stop || !*Stop) {
    // Skipped after a stop, because seen is then incomplete and files not yet reached would count
    // as gone.
    TStatement all(Db, "SELECT uin FROM files");
    QStringList gone;
    while (all.Step())
      if (!seen.contains(all.Column(0))) gone << all.Column(0);
    for (const QString& uin : gone) {
      TStatement drop(Db, "DELETE FROM lines WHERE uin = ?");
      drop.Text(1, uin);
      drop.Run();
      TStatement forget(Db, "DELETE FROM files WHERE uin = ?");
      forget.Text(1, uin);
      forget.Run();
    }
  }
  Exec(Db, "COMMIT");
  // The log of a large build is folded in at once, not kept beside the index.
  if (added > 10000) Exec(Db, "PRAGMA wal_checkpoint(TRUNCATE)");
  return added;
}

int THistoryIndex::SyncFile(const QString& UIN, const QString& Path,
                            const std::atomic<bool>* Stop) {
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const qint64 size = file.size();
  const QByteArray head = QCryptographicHash::hash(file.read(HeadBytes), QCryptographicHash::Md5);
  qint64 done = 0;
  int lines = 0;
  QDate day = QFileInfo(file).lastModified().date();
  {
    TStatement known(Db, "SELECT size, head, lines, day FROM files WHERE uin = ?");
    known.Text(1, UIN);
    if (known.Step()) {
      const qint64 knownSize = sqlite3_column_int64(known.S, 0);
      const QByteArray knownHead(static_cast<const char*>(sqlite3_column_blob(known.S, 1)),
                                 sqlite3_column_bytes(known.S, 1));
      if (knownSize == size && knownHead == head) return 0;  // nothing new
      // Grown with the same start: only what follows; otherwise rewritten, all anew.
      if (knownSize < size && (knownHead == head || knownSize < HeadBytes)) {
        // With 1000 bytes indexed, 1500 now and the same head, reading resumes at byte 1000. Below
        // 256 bytes the hash changes with any growth, so there the size alone decides.
        done = knownSize;
        lines = sqlite3_column_int(known.S, 2);
        day = QDate::fromString(known.Column(3), Qt::ISODate);
      }
    }
  }
  if (done == 0) {
    TStatement drop(Db, "DELETE FROM lines WHERE uin = ?");
    drop.Text(1, UIN);
    drop.Run();
  }
  // Hashing the head moved the read position, so the seek is needed for a start at 0 as well.
  file.seek(done);
  TStatement insert(Db, "INSERT INTO lines(text, uin, day, n) VALUES(?, ?, ?, ?)");
  int added = 0;
  qint64 at = done;
  while (!file.atEnd() && !(Stop && *Stop)) {
    QByteArray bytes = file.readLine();
    if (!bytes.endsWith('\n')) break;  // a line still being written is taken next time
    at += bytes.size();
    bytes.chop(1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    const QString line = DecodeLine(bytes);
    if (const QDate d = SessionDay(line); d.isValid()) day = d;
    if (!line.isEmpty() && !line.startsWith(SessionPrefix)) {
      insert.Text(1, line);
      insert.Text(2, UIN);
      insert.Text(3, day.toString(Qt::ISODate));
      insert.Int(4, lines);
      insert.Run();
      ++added;
    }
    // Session and empty lines are not stored but still count, which keeps n equal to the position
    // in the file.
    ++lines;
  }
  TStatement keep(Db,
                  "INSERT OR REPLACE INTO files(uin, size, head, lines, day) VALUES(?,?,?,?,?)");
  keep.Text(1, UIN);
  // The position after the last complete line read, not the file size: a stopped run or a
  // half-written line is picked up from there.
  keep.Int(2, at);
  keep.Blob(3, at >= HeadBytes || at == size ? head : QByteArray());
  keep.Int(4, lines);
  keep.Text(5, day.toString(Qt::ISODate));
  keep.Run();
  return added;
}

std::vector<THistoryHit> THistoryIndex::Search(const QString& Words, const QString& UIN, QDate From,
                                               QDate To, int Limit) const {
  std::vector<THistoryHit> out;
  const QString match = MatchExpression(Words);
  if (!Db || match.isEmpty()) return out;
  // The contact through the index too: a filter after the match would read every match.
  QString expression = QStringLiteral("text : (") + match + u')';
  if (!UIN.isEmpty())
    expression += QStringLiteral(" AND uin : \"") + QString(UIN).remove(u'"') + u'"';
  QByteArray sql = "SELECT uin, day, n, text FROM lines WHERE lines MATCH ?";
  // ISO dates sort as text in date order: "2024-03-09" comes before "2024-03-10".
  if (From.isValid()) sql += " AND day >= ?";
  if (To.isValid()) sql += " AND day <= ?";
  sql += " ORDER BY rowid DESC LIMIT ?";
  TStatement q(Db, sql.constData());
  // Placeholders exist just for the valid bounds, so the numbers must follow the order of the SQL:
  // with To alone, the expression is 1, To is 2 and Limit is 3.
  int i = 1;
  q.Text(i++, expression);
  if (From.isValid()) q.Text(i++, From.toString(Qt::ISODate));
  if (To.isValid()) q.Text(i++, To.toString(Qt::ISODate));
  q.Int(i, Limit);
  while (q.Step())
    out.push_back({q.Column(0), QDate::fromString(q.Column(1), Qt::ISODate),
                   sqlite3_column_int(q.S, 2), q.Column(3)});
  return out;
}

}  // namespace zv::app
