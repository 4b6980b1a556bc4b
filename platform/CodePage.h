#pragma once

// Texts are UTF-8 everywhere in the program. The network code page is what classic peers and the
// directory write their texts in: a process-wide setting, Windows-1251 unless set otherwise.
// Conversions use iconv; a character the target cannot hold becomes '?', an invalid input byte is
// skipped.

#include <string>
#include <string_view>

namespace zv {

// Sets the code page by its iconv name ("CP1251") or Windows number ("1251"). False, and no
// change, when iconv does not know it.
bool SetNetworkCodePage(std::string_view Name);
std::string NetworkCodePage();

std::string CodePageToUTF8(std::string_view Text);
std::string UTF8ToCodePage(std::string_view Text);

// Whether every character of a UTF-8 text has a place in the code page.
bool FitsCodePage(std::string_view Text);

// Fixed encodings that texts from other clients arrive in. A UTF-16 unit that cannot be
// converted (a lone surrogate) becomes U+FFFD; surrogate pairs become one character.
std::string UTF16BEToUTF8(std::string_view Text);
std::string UTF8ToUTF16BE(std::string_view Text);
std::string Latin1ToUTF8(std::string_view Text);
// Whether Text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUTF8(std::string_view Text);
// Text with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string CleanUTF8(std::string_view Text);

}  // namespace zv
