#include "tools/EventPrinter.h"

#include <cstdio>
#include <vector>

#include "platform/CodePage.h"
#include "protocol/Wire.h"

namespace zv {

namespace {

// The engine's texts are UTF-8; a stray byte cannot break the line's reader.
std::string U(const std::string& Text) { return CleanUTF8(Text); }
std::string N(unsigned long long V) { return std::to_string(V); }
std::string B(bool V) { return V ? "true" : "false"; }

std::string Joined(const TStringList& List) {
  std::string out;
  for (int i = 0; i < List.Count(); ++i) {
    if (i) out += "; ";
    out += U(List[i]);
  }
  return out;
}

class TLine {
 public:
  explicit TLine(const char* Name) : Text(Name) {}
  TLine& S(const char* Name, const std::string& Value) {
    Text += ' ' + Pair(Name, U(Value));
    return *this;
  }
  TLine& V(const char* Name, const std::string& Utf8Value) {
    Text += ' ' + Pair(Name, Utf8Value);
    return *this;
  }
  std::string Text;
};

std::string Hex(const void* Data, Cardinal Len) {
  static const char d[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(Data);
  std::string out;
  out.reserve(Len * 2);
  for (Cardinal i = 0; i < Len; ++i) {
    out += d[p[i] >> 4];
    out += d[p[i] & 15];
  }
  return out;
}

// A frame as hex, its password bytes (if it carries one) masked.
std::string MaskedHex(const void* Data, Cardinal Len) {
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(Data),
                                 static_cast<const std::uint8_t*>(Data) + Len);
  MaskPassword(copy.data(), copy.size());
  return Hex(copy.data(), Len);
}

std::string FrameName(const void* Data, Cardinal Len) {
  const auto* p = static_cast<const unsigned char*>(Data);
  if (Len < 6) return "short";
  if (p[1] != 2) return "channel" + std::to_string(p[1]);
  if (Len < 16) return "unknown";
  std::string name = PacketName(LoadBE16(p + 6), LoadBE16(p + 8));
  if (p[6] == 0 && p[7] == 0x15 && Len >= 30) {  // the meta envelope names its command
    std::uint16_t command = static_cast<std::uint16_t>(LoadLE(p + 26, 2));
    std::uint16_t sub = Len >= 32 ? static_cast<std::uint16_t>(p[30] | p[31] << 8) : 0;
    name += "/" + MetaPacketName(command, command == 2000 || command == 2010 ? sub : 0);
  }
  return name;
}

}  // namespace

std::string Pair(const std::string& Name, const std::string& Value) {
  bool quote = Value.empty();
  std::string escaped;
  for (std::size_t i = 0; i < Value.size(); ++i) {
    char c = Value[i];
    // C1 controls (U+0080..U+009F: CSI, OSC, ST...) and the bidirectional overrides and
    // isolates (U+202A..U+202E, U+2066..U+2069) as \uXXXX: a terminal would act on them.
    unsigned char b0 = static_cast<unsigned char>(c);
    unsigned char b1 = i + 1 < Value.size() ? static_cast<unsigned char>(Value[i + 1]) : 0;
    unsigned char b2 = i + 2 < Value.size() ? static_cast<unsigned char>(Value[i + 2]) : 0;
    unsigned code = 0;
    std::size_t length = 0;
    if (b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
      code = b1;
      length = 2;
    } else if (b0 == 0xE2 && ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) ||
                              (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))) {
      code = 0x2000u | (b1 & 0x0Fu) << 6 | (b2 & 0x3Fu);
      length = 3;
    }
    if (length > 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", code);
      escaped += buf;
      quote = true;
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

void BindEventPrinter(TICQClient& C, TLineSink Sink, bool Dump) {
  auto emit = [Sink](const TLine& L) { Sink(L.Text); };
  using TStr = const std::string&;
  C.OnLogin = [emit](TObject*) { emit(TLine("Login")); };
  C.OnLogOff = [emit](TObject*) { emit(TLine("LogOff")); };
  C.OnMessageRecv = [emit](TObject*, TStr Msg, TStr UIN) {
    emit(TLine("MessageRecv").S("UIN", UIN).S("Msg", Msg));
  };
  C.OnURLRecv = [emit](TObject*, TStr D, TStr URL, TStr UIN) {
    emit(TLine("URLRecv").S("UIN", UIN).S("Description", D).S("URL", URL));
  };
  C.OnOfflineMsgRecv = [emit](TObject*, TStr Msg, TStr UIN) {
    emit(TLine("OfflineMsgRecv").S("UIN", UIN).S("Msg", Msg));
  };
  C.OnOfflineURLRecv = [emit](TObject*, TStr D, TStr URL, TStr UIN) {
    emit(TLine("OfflineURLRecv").S("UIN", UIN).S("Description", D).S("URL", URL));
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
    C.OnPktParse = nullptr;
    C.OnPktDirectParse = nullptr;
  }
  C.OnConnectionFailed = [emit](TObject*) { emit(TLine("ConnectionFailed")); };
  C.OnStatusChange = [emit](TObject*, TStr UIN, Cardinal Status) {
    emit(
        TLine("StatusChange").S("UIN", UIN).V("Status", N(Status)).V("Name", StatusToText(Status)));
  };
  C.OnUserOffline = [emit](TObject*, TStr UIN) { emit(TLine("UserOffline").S("UIN", UIN)); };
  C.OnAddedYou = [emit](TObject*, TStr UIN) { emit(TLine("AddedYou").S("UIN", UIN)); };
  C.OnUserGeneralInfo = [emit](TObject*, TStr UIN, TStr Nick, TStr First, TStr Last, TStr Email,
                               TStr City, TStr State, TStr Phone, TStr Fax, TStr Street,
                               TStr Cellular, TStr Zip, TStr Country, Byte TimeZone,
                               bool PublishEmail) {
    emit(TLine("UserGeneralInfo")
             .S("UIN", UIN)
             .S("NickName", Nick)
             .S("FirstName", First)
             .S("LastName", Last)
             .S("Email", Email)
             .S("City", City)
             .S("State", State)
             .S("Phone", Phone)
             .S("Fax", Fax)
             .S("Street", Street)
             .S("Cellular", Cellular)
             .S("Zip", Zip)
             .S("Country", Country)
             .V("TimeZone", N(TimeZone))
             .V("PublishEmail", B(PublishEmail)));
  };
  C.OnUserWorkInfo = [emit](TObject*, TStr UIN, TStr WCity, TStr WState, TStr WPhone, TStr WFax,
                            TStr FAddress, TStr WZip, TStr WCountry, TStr WCompany,
                            TStr WDepartment, TStr WPosition, TStr WOccupation, TStr WHomePage) {
    emit(TLine("UserWorkInfo")
             .S("UIN", UIN)
             .S("WCity", WCity)
             .S("WState", WState)
             .S("WPhone", WPhone)
             .S("WFax", WFax)
             .S("FAddress", FAddress)
             .S("WZip", WZip)
             .S("WCountry", WCountry)
             .S("WCompany", WCompany)
             .S("WDepartment", WDepartment)
             .S("WPosition", WPosition)
             .S("WOccupation", WOccupation)
             .S("WHomePage", WHomePage));
  };
  C.OnUserInfoMore = [emit](TObject*, TStr UIN, Word Age, Byte Gender, TStr HomePage, Word Year,
                            Word Month, Word Day, TStr L1, TStr L2, TStr L3) {
    emit(TLine("UserInfoMore")
             .S("UIN", UIN)
             .V("Age", N(Age))
             .V("Gender", N(Gender))
             .S("HomePage", HomePage)
             .V("BirthYear", N(Year))
             .V("BirthMonth", N(Month))
             .V("BirthDay", N(Day))
             .S("Lang1", L1)
             .S("Lang2", L2)
             .S("Lang3", L3));
  };
  C.OnUserInfoAbout = [emit](TObject*, TStr UIN, TStr About) {
    emit(TLine("UserInfoAbout").S("UIN", UIN).S("About", About));
  };
  C.OnUserInfoInterests = [emit](TObject*, TStr UIN, TStringList L) {
    emit(TLine("UserInfoInterests").S("UIN", UIN).V("Interests", Joined(L)));
  };
  C.OnUserInfoMoreEmails = [emit](TObject*, TStr UIN, TStringList L) {
    emit(TLine("UserInfoMoreEmails").S("UIN", UIN).V("Emails", Joined(L)));
  };
  C.OnUserInfoBackground = [emit](TObject*, TStr UIN, TStringList P, TStringList A) {
    emit(TLine("UserInfoBackground")
             .S("UIN", UIN)
             .V("Pasts", Joined(P))
             .V("Affiliations", Joined(A)));
  };
  C.OnUserFound = [emit](TObject*, TStr UIN, TStr Nick, TStr First, TStr Last, TStr Email,
                         Word Status, Byte Gender, Byte Age, bool Complete, bool Authorize) {
    emit(TLine("UserFound")
             .S("UIN", UIN)
             .S("Nick", Nick)
             .S("FirstName", First)
             .S("LastName", Last)
             .S("Email", Email)
             .V("Status", N(Status))
             .V("Gender", N(Gender))
             .V("Age", N(Age))
             .V("SearchComplete", B(Complete))
             .V("Authorize", B(Authorize)));
  };
  C.OnUserNotFound = [emit](TObject*) { emit(TLine("UserNotFound")); };
  C.OnServerListRecv = [emit](TObject*, TServerList List) {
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
  C.OnAdvancedMsgAck = [emit](TObject*, TStr UIN, Word ID, Byte Type, TStr Msg) {
    emit(TLine("AdvancedMsgAck")
             .S("UIN", UIN)
             .V("ID", N(ID))
             .V("AcceptType", N(Type))
             .S("AcceptMsg", Msg));
  };
  C.OnMsgAck = [emit](TObject*, TStr UIN, Word ID) {
    emit(TLine("MsgAck").S("UIN", UIN).V("ID", N(ID)));
  };
  C.OnNewUINRegistered = [emit](TObject*, TStr UIN) {
    emit(TLine("NewUINRegistered").S("UIN", UIN));
  };
  C.OnNewUINRefused = [emit](TObject*) { emit(TLine("NewUINRefused")); };
  C.OnAutoMsgResponse = [emit](TObject*, TStr UIN, Word ID, Byte Status, TStr Msg) {
    emit(TLine("AutoMsgResponse")
             .S("UIN", UIN)
             .V("ID", N(ID))
             .V("RespStatus", N(Status))
             .S("Msg", Msg));
  };
  C.OnUnregisterOk = [emit](TObject*) { emit(TLine("UnregisterOk")); };
  C.OnUnregisterBadPassword = [emit](TObject*) { emit(TLine("UnregisterBadPassword")); };
  C.OnContactListRecv = [emit](TObject*, TStr UIN, TStringList L) {
    emit(TLine("ContactListRecv").S("UIN", UIN).V("ContactList", Joined(L)));
  };
  C.OnContactListRequest = [emit](TObject*, TStr UIN, TStr Reason) {
    emit(TLine("ContactListRequest").S("UIN", UIN).S("Reason", Reason));
  };
  C.OnDirectPacketAck = [emit](TObject*, Word ID) {
    emit(TLine("DirectPacketAck").V("ID", N(ID)));
  };
  C.OnSMSRefused = [emit](TObject*) { emit(TLine("SMSRefused")); };
  C.OnSMSAck = [emit](TObject*, TStr Source, TStr Network, TStr MsgId, bool Deliverable) {
    emit(TLine("SMSAck")
             .S("Source", Source)
             .S("Network", Network)
             .S("MsgId", MsgId)
             .V("Deliverable", B(Deliverable)));
  };
  C.OnOnlineInfo = [emit](TObject*, TStr UIN, Word Port, TStr In, TStr Ex, Byte Ver, Byte Caps) {
    emit(TLine("OnlineInfo")
             .S("UIN", UIN)
             .V("Port", N(Port))
             .S("InternalIP", In)
             .S("ExternalIP", Ex)
             .V("ProtoVer", N(Ver))
             .V("UserCaps", N(Caps)));
  };
  C.OnTLSFirstUse = [emit](TObject*, TStr Server, TStr Fingerprint) {
    emit(TLine("TLSFirstUse").V("Server", Server).V("Fingerprint", Fingerprint));
  };
  C.OnError = [emit](TObject*, TErrorType Type, TStr Msg) {
    emit(TLine("Error").V("ErrorType", N(Type)).S("ErrorMsg", Msg));
  };
  C.OnSMSReply = [emit](TObject*, TStr Source, TStr Sender, TStr Time, TStr Text) {
    emit(TLine("SMSReply")
             .S("Source", Source)
             .S("SmsSender", Sender)
             .S("Time", Time)
             .S("Text", Text));
  };
  C.OnInfoChanged = [emit](TObject*, TInfoType Type, bool Ok) {
    emit(TLine("InfoChanged").V("InfoType", N(Type)).V("ChangedOk", B(Ok)));
  };
  C.OnAuthorizationChangedOk = [emit](TObject*) { emit(TLine("AuthorizationChangedOk")); };
  C.OnAuthResponse = [emit](TObject*, TStr UIN, bool Granted, TStr Reason) {
    emit(TLine("AuthResponse").S("UIN", UIN).V("Granted", B(Granted)).S("Reason", Reason));
  };
  C.OnAuthRequest = [emit](TObject*, TStr UIN, std::string& Reason, bool& Authorize) {
    emit(TLine("AuthRequest").S("UIN", UIN).S("Reason", Reason).V("Authorize", B(Authorize)));
  };
  C.OnSSLChangeResponse = [emit](TObject*, Word Code) {
    emit(TLine("SSLChangeResponse").V("ErrorCode", N(Code)));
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
  C.OnFTRefused = [emit](TObject*, Cardinal UIN, TStr Reason) {
    emit(TLine("FTRefused").V("UIN", N(UIN)).S("Reason", Reason));
  };
  C.OnUserInfoShort = [emit](TObject*, TStr UIN, TStr Nick, TStr First, TStr Last, TStr Email,
                             bool Found, bool AuthRequired) {
    emit(TLine("UserInfoShort")
             .S("UIN", UIN)
             .S("NickName", Nick)
             .S("FirstName", First)
             .S("LastName", Last)
             .S("Email", Email)
             .V("UserFound", B(Found))
             .V("AuthRequired", B(AuthRequired)));
  };
}

}  // namespace zv
