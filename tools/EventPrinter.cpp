/*
 * Turns the engine's events into single lines of text by filling the client's handler slots. Two
 * paths lead to the sink: Line builds a handler from a table of names and parameter positions, and
 * the lambdas further down build a TLine where a value needs translating, or where an event gives
 * several lines or none. Both paths pass their values through Pair, so a line break inside a value
 * cannot split the line. The handlers keep their own copies of the sink, and the only state kept
 * between events is the map behind OnPresenceExtra. Binding assigns the slots, so handlers to be
 * chained on have to be added afterwards.
 */
#include "tools/EventPrinter.h"

#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/CodePage.h"
#include "protocol/Directory.h"
#include "protocol/MessagePackets.h"
#include "protocol/Wire.h"

namespace zv {

namespace {

// The engine's texts are UTF-8; a stray byte cannot break the line's reader.
std::string U(const std::string& Text) { return CleanUTF8(Text); }
std::string N(unsigned long long V) { return std::to_string(V); }
std::string B(bool V) { return V ? "true" : "false"; }

// The separator goes before each entry but the first: entries a and b read as "a; b", and an empty
// list as an empty string. Its blank makes Pair quote a list of two or more entries.
std::string Joined(const TStringList& List) {
  std::string out;
  for (int i = 0; i < List.Count(); ++i) {
    if (i) out += "; ";
    out += U(List[i]);
  }
  return out;
}

// Collects a line from left to right. Both adders put the blank before their pair, so the line
// never ends in one, and both return the line itself so that a handler can build it in one
// expression.
class TLine {
 public:
  explicit TLine(const char* Name) : Text(Name) {}
  // For text that comes from the engine or a peer: it is made valid UTF-8 before Pair escapes it.
  TLine& S(const char* Name, const std::string& Value) {
    Text += ' ' + Pair(Name, U(Value));
    return *this;
  }
  // For values that are valid UTF-8 already, such as numbers, booleans and fixed words. Cleaning
  // is skipped here, escaping is not.
  TLine& V(const char* Name, const std::string& Utf8Value) {
    Text += ' ' + Pair(Name, Utf8Value);
    return *this;
  }
  std::string Text;
};

std::string Hex(const void* Data, Cardinal Len) {
  static const char d[] = "0123456789abcdef";
  // The bytes must be unsigned: a negative char would give a negative index into the digits.
  const auto* p = static_cast<const unsigned char*>(Data);
  std::string out;
  out.reserve(Len * 2);
  for (Cardinal i = 0; i < Len; ++i) {
    // High half first, so the byte 0x2A reads "2a".
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// A frame as hex, its password bytes (if it carries one) masked.
std::string MaskedHex(const void* Data, Cardinal Len) {
  // The mask is written into a copy, so the frame the engine handed over stays as it was.
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(Data),
                                 static_cast<const std::uint8_t*>(Data) + Len);
  MaskPassword(copy.data(), copy.size());
  return Hex(copy.data(), Len);
}

// Names a frame from its header bytes. The length tests come before the reads they cover: 6 for
// byte 1, 16 for the two big-endian words at 6 and 8. A frame with 4 in byte 1 gives "channel4";
// one with 2 there but 12 bytes long gives "unknown".
std::string FrameName(const void* Data, Cardinal Len) {
  const auto* p = static_cast<const unsigned char*>(Data);
  if (Len < 6) return "short";
  if (p[1] != 2) return "channel" + std::to_string(p[1]);
  if (Len < 16) return "unknown";
  std::string name = PacketName(LoadBE16(p + 6), LoadBE16(p + 8));
  if (p[6] == 0 && p[7] == 0x15 && Len >= 30) {  // the meta envelope names its command
    // This word is little-endian, unlike the two above. The test for 30 bytes covers it.
    std::uint16_t command = static_cast<std::uint16_t>(LoadLE(p + 26, 2));
    // The word at 30 needs two bytes more than was tested so far; a shorter frame gives 0. Bytes
    // D0 04 make 0x04D0.
    std::uint16_t sub = Len >= 32 ? static_cast<std::uint16_t>(p[30] | p[31] << 8) : 0;
    // The second word counts for these two commands alone. Others are looked up with 0, so that
    // whatever stands at byte 30 does not change their name.
    name += "/" + MetaPacketName(command, command == 2000 || command == 2010 ? sub : 0);
  }
  return name;
}

}  // namespace

// Walks the value byte by byte and decides about the quotes on the way, as nearly every escape
// needs them. The text ab gives Name=ab, the text a b gives Name="a b", and an empty value gives
// Name="" so that it stays visible. Name itself is written unescaped, so it has to be a plain
// word.
std::string Pair(const std::string& Name, const std::string& Value) {
  bool quote = Value.empty();
  std::string escaped;
  for (std::size_t i = 0; i < Value.size(); ++i) {
    char c = Value[i];
    // C1 controls (U+0080..U+009F: CSI, OSC, ST...) and the bidirectional overrides and
    // isolates (U+202A..U+202E, U+2066..U+2069) as \uXXXX: a terminal would act on them.
    unsigned char b0 = static_cast<unsigned char>(c);
    // Bytes past the end count as 0, which lies in none of the ranges below, so a sequence cut off
    // at the end goes on to the switch like other bytes.
    unsigned char b1 = i + 1 < Value.size() ? static_cast<unsigned char>(Value[i + 1]) : 0;
    unsigned char b2 = i + 2 < Value.size() ? static_cast<unsigned char>(Value[i + 2]) : 0;
    unsigned code = 0;
    std::size_t length = 0;
    if (b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
      code = b1;
      length = 2;
    } else if (b0 == 0xE2 && ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) ||
                              (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))) {
      // Puts the code point together from the low bits of the last two bytes. E2 80 AE gives
      // 0x2000 | 0 | 0x2E = 0x202E, and E2 81 A6 gives 0x2000 | 0x40 | 0x26 = 0x2066.
      code = 0x2000u | (b1 & 0x0Fu) << 6 | (b2 & 0x3Fu);
      length = 3;
    }
    if (length > 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", code);
      escaped += buf;
      quote = true;
      // The loop adds one itself, so just the remaining bytes of the sequence are skipped here.
      i += length - 1;
      continue;
    }
    switch (c) {
      case ' ':
        quote = true;
        escaped += c;
        break;
      case '"':
        quote = true;
        escaped += "\\\"";
        break;
      // Doubling keeps a backslash followed by n in the text apart from the escape for a line
      // break.
      case '\\':
        quote = true;
        escaped += "\\\\";
        break;
      case '\r':
        quote = true;
        escaped += "\\r";
        break;
      case '\n':
        quote = true;
        escaped += "\\n";
        break;
      case '\t':
        quote = true;
        escaped += "\\t";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // non-ASCII letter would be taken for a control character. An escape byte, 0x1B, comes out
        // as \x1b.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
          escaped += buf;
          quote = true;
        } else {
          escaped += c;
        }
    }
  }
  return Name + "=" + (quote ? "\"" + escaped + "\"" : escaped);
}

namespace {

// What a parameter of an event reads as in its line.
std::string Field(const std::string& V) { return U(V); }
// An exact match on a plain function is preferred to the template below, so a bool reads true or
// false and not 1 or 0.
std::string Field(bool V) { return B(V); }
std::string Field(const TStringList& L) { return Joined(L); }
template <class T>
requires(std::is_integral_v<T> || std::is_enum_v<T>) std::string Field(T V) {
  // The cast is to an unsigned type, so a parameter that can be negative would need an overload of
  // its own. Enums show their numeric value.
  return N(static_cast<unsigned long long>(V));
}

// A name of the line and the event's parameter (after the sender) it shows; -1: the parameter
// after the one before.
struct TField {
  TField(const char* Name, int Arg = -1) : Name(Name), Arg(Arg) {}
  // Takes just the label from the info field. The position stays -1, so it follows from the place
  // in the table.
  TField(TInfoField Field) : Name(InfoFieldName(Field)) {}
  // Kept as a pointer and not copied, so the text must stay valid as long as the handler is bound.
  // A literal does.
  const char* Name;
  int Arg = -1;
};

// Binds Slot to a line: the event's Name, then its parameters as Fields say.
template <class... A>
void Line(std::function<void(TObject*, A...)>& Slot, const char* Name,
          std::initializer_list<TField> Fields, const TLineSink& Sink) {
  // An initializer_list's storage ends with the call, while the handler needs the fields for as
  // long as it is bound.
  std::vector<TField> fields(Fields);
  // Positions are settled once, at binding. {"UIN"}, {"Nick"} become 0 and 1; {"UIN", 1}, {"Msg",
  // 0} stay as written; a plain entry after position 2 becomes 3.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].Arg < 0) fields[i].Arg = i == 0 ? 0 : fields[i - 1].Arg + 1;
  Slot = [Sink, Name, fields](TObject*, A... Args) {
    // All parameters are turned to text, then picked by position. The extra empty string keeps the
    // array from having no elements when an event has no parameters. Positions are not checked, so
    // a table must name only parameters its event has.
    const std::string values[] = {Field(Args)..., std::string()};
    std::string line = Name;
    for (const TField& f : fields) line += ' ' + Pair(f.Name, values[f.Arg]);
    Sink(line);
  };
}

}  // namespace

void BindEventPrinter(TICQClient& C, TLineSink Sink, bool Dump) {
  auto emit = [Sink](const TLine& L) { Sink(L.Text); };
  // A short name used during binding alone; Line copies the sink into the handler.
  const TLineSink& S = Sink;
  // Events whose line is their parameters, in the table's order.
  Line(C.OnLogin, "Login", {}, S);
  Line(C.OnLogOff, "LogOff", {}, S);
  Line(C.OnConnectionFailed, "ConnectionFailed", {}, S);
  // The explicit positions turn the order round: the event brings the text first and the UIN
  // second, while the line starts with the UIN.
  Line(C.OnMessageRecv, "MessageRecv", {{"UIN", 1}, {"Msg", 0}}, S);
  Line(C.OnURLRecv, "URLRecv", {{"UIN", 2}, {"Description", 0}, {"URL", 1}}, S);
  Line(C.OnOfflineMsgRecv, "OfflineMsgRecv", {{"UIN", 1}, {"Msg", 0}}, S);
  Line(C.OnOfflineURLRecv, "OfflineURLRecv", {{"UIN", 2}, {"Description", 0}, {"URL", 1}}, S);
  Line(C.OnUserOffline, "UserOffline", {{"UIN"}}, S);
  Line(C.OnAddedYou, "AddedYou", {{"UIN"}}, S);
  // The info fields carry no positions, so their order must be that of the event's parameters: UIN
  // is 0, Nick 1, and so on to PublishEmail at 14. Swapping two entries would swap their labels
  // without any error.
  Line(C.OnUserGeneralInfo, "UserGeneralInfo",
       {{"UIN"},
        {TInfoField::Nick},
        {TInfoField::First},
        {TInfoField::Last},
        {TInfoField::Email},
        {TInfoField::City},
        {TInfoField::State},
        {TInfoField::Phone},
        {TInfoField::Fax},
        {TInfoField::Street},
        {TInfoField::Cellular},
        {TInfoField::Zip},
        {TInfoField::Country},
        {TInfoField::TimeZone},
        {TInfoField::PublishEmail}},
       S);
  Line(C.OnUserWorkInfo, "UserWorkInfo",
       {{"UIN"},
        {TInfoField::WorkCity},
        {TInfoField::WorkState},
        {TInfoField::WorkPhone},
        {TInfoField::WorkFax},
        {TInfoField::WorkAddress},
        {TInfoField::WorkZip},
        {TInfoField::WorkCountry},
        {TInfoField::WorkCompany},
        {TInfoField::WorkDepartment},
        {TInfoField::WorkPosition},
        {TInfoField::WorkOccupation},
        {TInfoField::WorkHomePage}},
       S);
  Line(C.OnUserInfoMore, "UserInfoMore",
       {{"UIN"},
        {TInfoField::Age},
        {TInfoField::Gender},
        {TInfoField::HomePage},
        {TInfoField::BirthYear},
        {TInfoField::BirthMonth},
        {TInfoField::BirthDay},
        {TInfoField::Lang1},
        {TInfoField::Lang2},
        {TInfoField::Lang3}},
       S);
  Line(C.OnUserInfoAbout, "UserInfoAbout", {{"UIN"}, {TInfoField::About}}, S);
  Line(C.OnUserInfoInterests, "UserInfoInterests", {{"UIN"}, {"Interests"}}, S);
  Line(C.OnUserInfoMoreEmails, "UserInfoMoreEmails", {{"UIN"}, {"Emails"}}, S);
  Line(C.OnUserInfoBackground, "UserInfoBackground", {{"UIN"}, {"Pasts"}, {"Affiliations"}}, S);
  Line(C.OnUserFound, "UserFound",
       {{"UIN"},
        {"Nick"},
        {"FirstName"},
        {"LastName"},
        {"Email"},
        {"Status"},
        {"Gender"},
        {"Age"},
        {"SearchComplete"},
        {"Authorize"}},
       S);
  Line(C.OnUserNotFound, "UserNotFound", {}, S);
  Line(C.OnAdvancedMsgAck, "AdvancedMsgAck", {{"UIN"}, {"ID"}, {"AcceptType"}, {"AcceptMsg"}}, S);
  Line(C.OnMsgAck, "MsgAck", {{"UIN"}, {"ID"}}, S);
  Line(C.OnNewUINRegistered, "NewUINRegistered", {{"UIN"}}, S);
  Line(C.OnNewUINRefused, "NewUINRefused", {}, S);
  Line(C.OnAutoMsgResponse, "AutoMsgResponse", {{"UIN"}, {"ID"}, {"RespStatus"}, {"Msg"}}, S);
  Line(C.OnUnregisterOk, "UnregisterOk", {}, S);
  Line(C.OnUnregisterBadPassword, "UnregisterBadPassword", {}, S);
  Line(C.OnContactListRecv, "ContactListRecv", {{"UIN"}, {"ContactList"}}, S);
  Line(C.OnContactListRequest, "ContactListRequest", {{"UIN"}, {"Reason"}}, S);
  Line(C.OnDirectPacketAck, "DirectPacketAck", {{"ID"}}, S);
  Line(C.OnSMSRefused, "SMSRefused", {}, S);
  Line(C.OnSMSAck, "SMSAck", {{"Source"}, {"Network"}, {"MsgId"}, {"Deliverable"}}, S);
  Line(C.OnOnlineInfo, "OnlineInfo",
       {{"UIN"}, {"Port"}, {"InternalIP"}, {"ExternalIP"}, {"ProtoVer"}, {"UserCaps"}}, S);
  Line(C.OnTLSFirstUse, "TLSFirstUse", {{"Server"}, {"Fingerprint"}}, S);
  Line(C.OnError, "Error", {{"ErrorType"}, {"ErrorMsg"}}, S);
  Line(C.OnSMSReply, "SMSReply", {{"Source"}, {"SmsSender"}, {"Time"}, {"Text"}}, S);
  Line(C.OnInfoChanged, "InfoChanged", {{"InfoType"}, {"ChangedOk"}}, S);
  Line(C.OnAuthorizationChangedOk, "AuthorizationChangedOk", {}, S);
  Line(C.OnAuthResponse, "AuthResponse", {{"UIN"}, {"Granted"}, {"Reason"}}, S);
  // Reason and Authorize are shown as they stand when this handler runs; a handler that runs later
  // may still change them.
  Line(C.OnAuthRequest, "AuthRequest", {{"UIN"}, {"Reason"}, {"Authorize"}}, S);
  Line(C.OnSSLChangeResponse, "SSLChangeResponse", {{"ErrorCode"}}, S);
  Line(C.OnFTRefused, "FTRefused", {{"UIN"}, {"Reason"}}, S);
  Line(C.OnUserInfoShort, "UserInfoShort",
       {{"UIN"},
        {TInfoField::Nick},
        {TInfoField::First},
        {TInfoField::Last},
        {TInfoField::Email},
        {TInfoField::UserFound},
        {TInfoField::AuthRequired}},
       S);

  // Events whose line says more than their parameters, or more than one line.
  C.OnStatusChange = [emit](TObject*, const std::string& UIN, Cardinal Status) {
    emit(
        TLine("StatusChange").S("UIN", UIN).V("Status", N(Status)).V("Name", StatusToText(Status)));
  };
  C.OnServerListRecv = [emit](TObject*, TServerList List) {
    // The count goes first, so a reader knows how many ServerListItem lines follow. An empty list
    // gives Count=0 and no items.
    emit(TLine("ServerListRecv").V("Count", N(List.size())));
    for (const TServerListRecord& r : List)
      emit(TLine("ServerListItem")
               .V("UIN", N(r.UIN))
               .S("Nick", r.Nick)
               .V("ItemType", N(r.ItemType))
               .V("ItemID", N(r.ItemID))
               .V("GroupID", N(r.GroupID))
               .S("GroupName", r.GroupName)
               .S("Cellular", r.Cellular)
               .V("Authorized", B(r.Authorized)));
  };
  C.OnTyping = [emit](TObject*, const std::string& UIN, Word State) {
    // Any state other than the two named ones reads as stopped.
    emit(TLine("Typing")
             .S("UIN", UIN)
             .V("State", State == TYPING_BEGUN    ? "typing"
                         : State == TYPING_PAUSED ? "paused"
                                                  : "stopped"));
  };
  // A line when a contact's note or idle time changes, not with every presence notice.
  auto extras = std::make_shared<std::map<std::string, std::pair<std::string, Word>>>();
  // The map is held by a shared pointer, so copies of this handler go on from the same remembered
  // values.
  C.OnPresenceExtra = [emit, extras](TObject*, const std::string& UIN, const std::string& Note,
                                     Word Idle) {
    auto& last = (*extras)[UIN];  // none and not idle until told otherwise
    // For one UIN, the notices ("", 0), ("lunch", 0), ("lunch", 0), ("", 0) give two lines: the
    // second, and the fourth that clears the note.
    if (last == std::pair(Note, Idle)) return;
    last = {Note, Idle};
    emit(TLine("PresenceExtra").S("UIN", UIN).S("Note", Note).V("IdleMinutes", N(Idle)));
  };
  // The transfer events bring the UIN as a number, hence N here where the events above pass it as
  // text.
  C.OnOFTOffer = [emit](TObject*, Cardinal UIN, const std::string& Name, std::uint32_t Total,
                        Word Count) {
    emit(TLine("OFTOffer")
             .V("UIN", N(UIN))
             .S("FileName", Name)
             .V("TotalSize", N(Total))
             .V("FileCount", N(Count)));
  };
  C.OnOFTStep = [emit](TObject*, Cardinal UIN, bool Sending, const std::string& Step) {
    emit(TLine("OFTStep").V("UIN", N(UIN)).V("Sending", B(Sending)).S("Step", Step));
  };
  C.OnOFTFinish = [emit](TObject*, Cardinal UIN, bool Sending, bool Completed,
                         const std::string& Detail) {
    emit(TLine("OFTFinish")
             .V("UIN", N(UIN))
             .V("Sending", B(Sending))
             .V("Completed", B(Completed))
             .S("Detail", Detail));
  };
  C.OnPortMapping = [emit](TObject*, Word Port, bool Mapped, const std::string& Method,
                           const std::string& External, const std::string& Why) {
    emit(TLine("PortMapping")
             .V("Port", N(Port))
             .V("Mapped", B(Mapped))
             .S("Method", Method)
             .S("External", External)
             .S("Why", Why));
  };
  C.OnFTRequest = [emit](TObject*, const TFTRequestRec& R) {
    emit(TLine("FTRequest")
             .V("ThroughServer", B(R.ThroughServer))
             .V("Cookie1", N(R.Cookie1))
             .V("Cookie2", N(R.Cookie2))
             .V("UIN", N(R.UIN))
             .S("Description", R.Description)
             .S("FileName", R.FileName)
             .V("FileSize", N(R.FileSize))
             .V("Seq", N(R.Seq))
             .V("Port", N(R.Port)));
  };
  if (Dump) {
    C.OnPktParse = [emit](TObject*, const void* Buf, Cardinal Len, bool In) {
      emit(TLine("PktParse")
               .V("Incoming", B(In))
               .V("Name", FrameName(Buf, Len))
               .V("BufLen", N(Len))
               .V("Hex", MaskedHex(Buf, Len)));
    };
    C.OnPktDirectParse = [emit](TObject*, const void* Buf, Cardinal Len, bool In, Cardinal UIN) {
      emit(TLine("PktDirectParse")
               .V("Incoming", B(In))
               .V("UIN", N(UIN))
               .V("BufLen", N(Len))
               .V("Hex", Hex(Buf, Len)));
    };
  } else {
    // Clearing the slots ends a dump that an earlier binding with Dump turned on.
    C.OnPktParse = nullptr;
    C.OnPktDirectParse = nullptr;
  }
}

}  // namespace zv
