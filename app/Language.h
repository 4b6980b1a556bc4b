#pragma once

// The interface language. The texts are written in Russian, the default; other languages are
// translations compiled into the resources (:/translations). The choice is kept in the settings
// file and installed before the first window is made, so a change takes effect at the next start.

#include <QString>

namespace zv::app {

struct TInterfaceLanguage {
  const char* Code;  // "ru", "en"
  const char* Name;  // in its own language, as the options window lists it
};

// The languages offered, Russian first.
inline constexpr TInterfaceLanguage InterfaceLanguages[] = {{"ru", "Русский"}, {"en", "English"}};

// Whether Code ("ru", "en") is one of them.
bool IsInterfaceLanguage(const QString& Code);
// The language the settings file names; Russian when it names none or one not offered.
QString StoredInterfaceLanguage();
// Makes Code the language of every text created from now on (with Qt's own texts where the
// system has them). False, with Russian in place, when Code is not offered.
bool InstallInterfaceLanguage(const QString& Code);
// The language installed last ("ru" before any).
QString CurrentInterfaceLanguage();

}  // namespace zv::app
