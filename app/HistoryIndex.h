#pragma once

// A search index over the conversation histories of one account: SQLite FTS5 in a file beside
// the history files, which stay the record. It catches up with the files when asked (Sync):
// lines appended since are added, a file rewritten (trimmed) is indexed anew, a missing index is
// built from all of them. Each line is kept with its contact, its day and its number in its file.

#include <QDate>
#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

struct sqlite3;

namespace zv::app {

struct THistoryHit {
  QString UIN;
  QDate Day;
  int Line = 0;  // 0-based, in the contact's history file
  QString Text;
};

// The lines of a history file with the day each belongs to: a "Session start time:" line starts
// a day; lines before any are of the file's last change.
struct THistoryLine {
  QDate Day;
  QString Text;
};
std::vector<THistoryLine> ReadHistoryFile(const QString& Path);
// The day a session line names, or an invalid date.
QDate SessionDay(const QString& Line);

class THistoryIndex {
 public:
  // Dir: the folder of the history files ("<UIN>.txt.log").
  explicit THistoryIndex(const QString& Dir);
  ~THistoryIndex();
  THistoryIndex(const THistoryIndex&) = delete;
  THistoryIndex& operator=(const THistoryIndex&) = delete;

  bool Ok() const { return Db != nullptr; }
  QString Error() const { return FError; }
  static QString IndexPath(const QString& Dir);

  // Brings the index up to the files; the lines added. Stops early (what is done is kept) once
  // Stop is set.
  int Sync(const std::atomic<bool>* Stop = nullptr);
  // Lines holding every word of Words (prefixes count), newest first, at most Limit; UIN empty:
  // every contact; From/To invalid: no bound.
  std::vector<THistoryHit> Search(const QString& Words, const QString& UIN = {}, QDate From = {},
                                  QDate To = {}, int Limit = 200) const;

 private:
  int SyncFile(const QString& UIN, const QString& Path, const std::atomic<bool>* Stop);
  QString FDir;
  QString FError;
  sqlite3* Db = nullptr;
};

}  // namespace zv::app
