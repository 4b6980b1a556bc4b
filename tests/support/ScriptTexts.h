#pragma once

// Texts in several scripts for the tests of every text path: as the user wrote them and as they
// arrive.

#include <string>
#include <vector>

namespace zv::test {

struct TScriptText {
  const char* Name;
  std::string Sent;       // what the user wrote: UTF-8, or bytes that are not
  std::string Received;   // what arrives on a path that carries every character
  std::string Directory;  // what arrives through the directory, which keeps the code page
};

inline const std::vector<TScriptText>& ScriptTexts() {
  static const std::vector<TScriptText> Texts = {
      {"ASCII", "plain text", "plain text", "plain text"},
      {"Cyrillic", "Привет, мир", "Привет, мир", "Привет, мир"},
      {"Greek", "Καλημέρα", "Καλημέρα", "????????"},
      {"CJK", "日本語", "日本語", "???"},
      {"emoji past the first plane", "ok 😀👍", "ok 😀👍", "ok ??"},
      // A surrogate written as UTF-8 is no character: each of its bytes stands for one.
      {"lone surrogate", "a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz", "a?z"},
      {"invalid UTF-8", "x\xFF\xC0y", "x\uFFFD\uFFFDy", "xy"},
  };
  return Texts;
}

}  // namespace zv::test
