// Fuzz target: the text converters and the contact-list decoder on any bytes. Whatever comes
// in, what the program keeps is well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/CodePage.h"
#include "platform/StringList.h"
#include "protocol/Converters.h"
#include "protocol/ICQWorks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string text(reinterpret_cast<const char*>(Data), Size);
  zv::RTFToPlainText("{\\rtf1" + text);
  zv::RTFToPlainText(text);
  zv::UTF8ToAnsi(text);
  zv::AnsiToUTF8(text);
  zv::XMLTagValue("a", text);
  zv::HTMLToPlainText(text);
  auto valid = [](const std::string& Out) {
    if (!zv::IsValidUTF8(Out)) std::abort();
  };
  valid(zv::ReceivedText("<html>" + text));
  valid(zv::ReceivedText(text));
  valid(zv::CleanUTF8(text));
  valid(zv::TextFromWire(text));
  valid(zv::UTF16BEToUTF8(text));
  valid(zv::Latin1ToUTF8(text));
  valid(zv::CodePageToUTF8(text));
  valid(zv::UTF16BEToUTF8(zv::UTF8ToUTF16BE(zv::CleanUTF8(text))));
  // What the code page cannot hold goes out as UTF-8 and comes back as it went.
  const std::string clean = zv::CleanUTF8(text);
  if (!zv::FitsCodePage(clean) && zv::TextFromWire(zv::TextToWire(clean)) != clean) std::abort();
  if (zv::UTF16BEToUTF8(zv::UTF8ToUTF16BE(clean)) != clean) std::abort();
  bool utf8 = false;
  zv::PeerMessageBytes(text, true, utf8);
  zv::TStringList list;
  zv::DecodeContactList(text, list);
  zv::TRawPacket p;
  std::size_t n = Size < sizeof p.Data ? Size : sizeof p.Data;
  for (std::size_t i = 0; i < n; ++i) p.Data[i] = Data[i];
  p.Len = 0;
  std::uint16_t type;
  for (int i = 0; i < 64 && p.Len < zv::MaxPacketSize; ++i) {
    zv::ReadTextZ(p);
    zv::ReadTLVText(p, type);
    zv::ReadTLVInt(p, type);
    zv::ReadText32LE(p);
  }
  return 0;
}
