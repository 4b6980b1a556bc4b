#pragma once

// An ordered list of byte strings, many of them "Name=Value" lines. Searches ignore the case of
// ASCII letters. Text() joins the lines, each ended by CR LF.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class TStringList {
 public:
  TStringList() = default;

  int Count() const { return static_cast<int>(Items.size()); }
  bool Empty() const { return Items.empty(); }
  const std::string& operator[](int Index) const { return Items.at(static_cast<size_t>(Index)); }
  std::string& operator[](int Index) { return Items.at(static_cast<size_t>(Index)); }
  const std::vector<std::string>& Strings() const { return Items; }

  int Add(std::string S);
  void Insert(int Index, std::string S);
  void Delete(int Index);  // an index out of range changes nothing
  void Clear() { Items.clear(); }

  // Index of the first line equal to S (ASCII case ignored), -1 when none.
  int IndexOf(std::string_view S) const;
  // Index of the first line whose name (the part before the first '=') is Name, -1 when none.
  int IndexOfName(std::string_view Name) const;
  std::string Names(int Index) const;
  std::string ValueFromIndex(int Index) const;

  // The value of the first line named Name, empty when there is none.
  std::string Values(std::string_view Name) const;
  // Sets the value of the line named Name, adding "Name=Value" when there is none. An empty
  // value deletes the line.
  void SetValue(std::string_view Name, std::string_view Value);

  std::string Text() const;
  // Replaces the lines by those of Text, split at CR LF, LF or CR.
  void SetText(std::string_view Text);

  bool operator==(const TStringList& Other) const = default;

 private:
  std::vector<std::string> Items;
};

bool SameTextIgnoringCase(std::string_view A, std::string_view B);

}  // namespace zv
