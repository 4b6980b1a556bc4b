// Fuzz target: the text converters and the contact-list decoder on any bytes.

#include <cstddef>
#include <cstdint>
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
  zv::ReceivedTextToCodePage("<html>" + text);
  zv::UTF16BEToUTF8(text);
  zv::Latin1ToUTF8(text);
  zv::UTF8ToUTF16BE(text);
  zv::IsValidUTF8(text);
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
