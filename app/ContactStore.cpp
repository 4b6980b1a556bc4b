/*
 * Keeps the field lines in a vector of slots, with a hash from the folded key to a slot, so that
 * lookups need no scan and the order of the lines survives. Clearing a field only marks its slot
 * dead, since erasing it would shift the slot numbers held in Index. When dead slots outnumber the
 * live ones, Compact() drops them and rebuilds the hash.
 */
#include "app/ContactStore.h"

namespace zv::app {

QString TContactStore::Field(const QString& UIN, const QString& Name) const {
  auto it = Index.constFind(Fold(UIN + u'?' + Name));
  if (it == Index.constEnd()) return QString();
  return Slots[static_cast<size_t>(*it)].Value;
}

void TContactStore::Append(const QString& Key, const QString& Value, const QString& Raw) {
  int slot = static_cast<int>(Slots.size());
  Slots.push_back(TLine{Key, Value, Raw, false});
  ++Alive;
  // A verbatim line has no key and stays out of the index, so Field() cannot find it.
  if (!Raw.isEmpty()) return;
  QString folded = Fold(Key);
  if (Index.contains(folded))
    Duplicates = true;
  else
    Index.insert(folded, slot);
}

void TContactStore::SetField(const QString& UIN, const QString& Name, const QString& Value) {
  QString key = UIN + u'?' + Name;
  QString folded = Fold(key);
  auto it = Index.find(folded);
  if (it == Index.end()) {
    if (!Value.isEmpty()) Append(key, Value, QString());
    return;
  }
  TLine& line = Slots[static_cast<size_t>(*it)];
  if (!Value.isEmpty()) {
    // The key may differ in letter case from the stored one; the latest spelling is kept.
    line.Key = key;
    line.Value = Value;
    return;
  }
  line.Dead = true;
  line.Value.clear();
  --Alive;
  // A later line with the same key (only text set by hand can hold one) takes over.
  int from = *it;
  Index.erase(it);
  // Without repeated keys no other line can take over, which saves the scan.
  if (!Duplicates) return MaybeCompact();
  for (size_t i = static_cast<size_t>(from) + 1; i < Slots.size(); ++i)
    if (!Slots[i].Dead && Slots[i].Raw.isEmpty() && Fold(Slots[i].Key) == folded) {
      Index.insert(folded, static_cast<int>(i));
      break;
    }
  MaybeCompact();
}

void TContactStore::MaybeCompact() {
  // With 65 slots, 32 live ones lead to compaction and 33 do not; short lists are left alone.
  if (Slots.size() > 64 && static_cast<size_t>(Alive) * 2 < Slots.size()) Compact();
}

void TContactStore::Compact() {
  std::vector<TLine> kept;
  kept.reserve(static_cast<size_t>(Alive));
  for (auto& line : Slots)
    if (!line.Dead) kept.push_back(std::move(line));
  Slots = std::move(kept);
  Index.clear();
  for (size_t i = 0; i < Slots.size(); ++i) {
    if (!Slots[i].Raw.isEmpty()) continue;
    QString folded = Fold(Slots[i].Key);
    if (!Index.contains(folded)) Index.insert(folded, static_cast<int>(i));
  }
}

QStringList TContactStore::Lines() const {
  QStringList out;
  out.reserve(Alive);
  for (const auto& line : Slots) {
    if (line.Dead) continue;
    out << (line.Raw.isEmpty() ? line.Key + u'=' + line.Value : line.Raw);
  }
  return out;
}

void TContactStore::SetLines(const QStringList& Lines) {
  Clear();
  for (const QString& text : Lines) {
    if (text.isEmpty()) continue;
    // Only the first "=" splits: "1?Nick=a=b" has the value "a=b".
    qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
      Append(QString(), QString(), text);
    else
      Append(text.left(eq), text.mid(eq + 1), QString());
  }
}

void TContactStore::Clear() {
  Duplicates = false;
  Slots.clear();
  Index.clear();
  Alive = 0;
}

}  // namespace zv::app
