/*
 * Stores lines in a vector and treats "Name=Value" as a view of a line, not as a separate
 * structure. Name lookups scan from the front and split at the first '=', so the earliest of
 * several equal names wins. Reads and deletions tolerate a bad index, which lets the -1 of a
 * failed search pass straight into them.
 */
#include "platform/StringList.h"

namespace zv {

namespace {
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Only A to Z are folded, so bytes of non-ASCII letters must match exactly. Folding never changes
// length, which makes the size test a valid shortcut.
bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
  return true;
}

int TStringList::Add(std::string S) {
  Items.push_back(std::move(S));
  return Count() - 1;
}

// An index out of range appends: both -1 and 9 add at the end of a three-line list.
void TStringList::Insert(int Index, std::string S) {
  if (Index < 0 || Index > Count()) Index = Count();
  Items.insert(Items.begin() + Index, std::move(S));
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) return;
  Items.erase(Items.begin() + Index);
}

int TStringList::IndexOf(std::string_view S) const {
  for (int i = 0; i < Count(); ++i)
    if (SameTextIgnoringCase(Items[static_cast<size_t>(i)], S)) return i;
  return -1;
}

std::string TStringList::Names(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  const std::string& s = Items[static_cast<size_t>(Index)];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

// Later '=' signs stay in the value: "a=b=c" gives "b=c". A line without '=' gives an empty
// string.
std::string TStringList::ValueFromIndex(int Index) const {
  if (Index < 0 || Index >= Count()) return {};
  const std::string& s = Items[static_cast<size_t>(Index)];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view Name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = Items[static_cast<size_t>(i)];
    size_t eq = s.find('=');
    if (eq != std::string::npos && SameTextIgnoringCase(std::string_view(s).substr(0, eq), Name))
      return i;
  }
  return -1;
}

std::string TStringList::Values(std::string_view Name) const {
  return ValueFromIndex(IndexOfName(Name));
}

// Replacing rewrites the whole line, so the name takes the caller's spelling: "KEY=1" set with
// "key" and "2" becomes "key=2".
void TStringList::SetValue(std::string_view Name, std::string_view Value) {
  int i = IndexOfName(Name);
  if (Value.empty()) {
    Delete(i);
    return;
  }
  std::string line = std::string(Name) + "=" + std::string(Value);
  if (i < 0)
    Add(std::move(line));
  else
    Items[static_cast<size_t>(i)] = std::move(line);
}

std::string TStringList::Text() const {
  std::string out;
  for (const std::string& s : Items) {
    out += s;
    out += "\r\n";
  }
  return out;
}

// Text must not point into this list's own lines, which are cleared first. Blank lines are kept,
// but a final line end adds none: "a\r\n\r\nb\r\n" gives "a", "" and "b".
void TStringList::SetText(std::string_view Text) {
  Items.clear();
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      Items.emplace_back(Text.substr(start));
      break;
    }
    Items.emplace_back(Text.substr(start, end - start));
    // Steps over the LF of a CR LF pair, which would otherwise produce an extra empty line.
    if (Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

}  // namespace zv
