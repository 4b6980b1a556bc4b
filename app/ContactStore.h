#pragma once

// Everything the main window knows about contacts: an ordered list of lines "UIN?Field=Value".
// The key of a line (everything before the first "=") is compared without regard to letter
// case; a line exists only while its value is non-empty. Setting a missing field appends a line,
// setting an existing one replaces it in place. A hash of the keys stands in for the scan from
// the start, so lookups stay cheap with thousands of contacts.

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace zv::app {

class TContactStore {
 public:
  QString Field(const QString& UIN, const QString& Name) const;
  void SetField(const QString& UIN, const QString& Name, const QString& Value);
  // The lines in order, and replacing all of them (lines without "=" are kept as they are).
  QStringList Lines() const;
  void SetLines(const QStringList& Lines);
  void Clear();
  int Count() const { return Alive; }

 private:
  struct TLine {
    QString Key;  // as written
    QString Value;
    QString Raw;  // a line without "=", kept verbatim
    bool Dead = false;
  };
  static QString Fold(const QString& Key) { return Key.toLower(); }
  void Append(const QString& Key, const QString& Value, const QString& Raw);
  void Compact();
  void MaybeCompact();

  std::vector<TLine> Slots;
  QHash<QString, int> Index;  // folded key -> first live slot holding it
  int Alive = 0;
  bool Duplicates = false;  // only text set by hand can repeat a key
};

}  // namespace zv::app
