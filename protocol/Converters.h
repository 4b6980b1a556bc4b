#pragma once

// Text converters: rich text to plain text, the network code page to and from UTF-8, the value
// of an XML element, the time text of an SMS, and two file look-ups.

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

// Plain text of an RTF message ("{\rtf1..."); any other text comes back unchanged.
std::string RTFToPlainText(std::string_view Text);
// Whether a text is wrapped in HTML: it starts, after blanks, with an <html> tag in any case.
bool IsHTMLText(std::string_view Text);
// Plain text of an HTML message, UTF-8 in and out: tags removed, <br> as a line break (CR LF),
// character references (&lt; &amp; &quot; &apos; &gt; &nbsp; &#1055; &#x41F;) decoded; an
// unknown reference stays as written.
std::string HTMLToPlainText(std::string_view Utf8);
// A received UTF-8 text as the engine reports it: plain text when it is wrapped in HTML, and
// U+FFFD for each byte that is not UTF-8.
std::string ReceivedText(std::string_view Utf8);

// Texts are UTF-8 inside the program. Fields that classic peers fill with code-page bytes and
// today's clients with UTF-8 (auto-away answers, reasons, URL descriptions, nicks of a contact
// list, file names and descriptions, offline and stored texts) travel by two rules:
// in, bytes that are valid UTF-8 are read as UTF-8 and anything else in the network code page;
// out, the code page when every character has a place in it, UTF-8 otherwise.
std::string TextFromWire(std::string_view Bytes);
std::string TextToWire(std::string_view Text);
// A message text for a peer that says by a capability (and, in each message, by a GUID after the
// text) whether it reads UTF-8: UTF-8 when the code page cannot hold the text and the peer reads
// it, the code page otherwise. UTF8 tells which, so the caller adds the GUID.
std::string PeerMessageBytes(std::string_view Text, bool PeerReadsUTF8, bool& UTF8);
// The whole text, from the network code page to UTF-8.
std::string AnsiToUTF8(std::string_view Text);
// UTF-8 to the network code page. Bytes 0x80..0xBF outside a sequence are kept as they are; a
// character the code page lacks becomes '?'; a sequence cut off by the end is dropped.
std::string UTF8ToAnsi(std::string_view Text);
// The text between the first <Name> and the first </Name> of Doc; empty when either is missing.
std::string XMLTagValue(std::string_view Name, std::string_view Doc);
// Escapes &, < and > for insertion into an XML element.
std::string XMLEscape(std::string_view Text);
// The current UTC time as "05 Mar 2003 14:07:09 GMT" (English month names).
std::string SMSTimeText();
// The same form for a given time (seconds since the epoch).
std::string SMSTimeText(std::int64_t UnixTime);
// True when Path names something that exists and is not a directory.
bool IsExistingFile(const std::string& Path);
// The size of the file in bytes, or -1 when it cannot be opened for reading (a missing file is
// not created).
std::int64_t FileSizeOf(const std::string& Path);

}  // namespace zv
