// The meta service: offline messages, the directory details of any user, changes of one's own,
// authorization setting, password, removal of the account, searches and SMS.

#include <sodium.h>

#include "platform/CodePage.h"
#include "protocol/MetaPackets.h"
#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

// The longest text of an entry the directory keeps.
constexpr std::size_t MaxEntryText = 1024;

std::string Result(std::uint8_t Code) { return std::string(1, static_cast<char>(Code)); }

std::string Cut(std::string_view Text) { return std::string(Text.substr(0, MaxEntryText)); }

// Texts of an entry as they are kept: no longer than the directory keeps them.
template <class T>
void CutTexts(T& Record) {
  ConvertTexts(Record, Cut);
}

// The entry as others are shown it: the e-mail address only where its owner publishes it, or to
// the owner.
TMetaGeneral ShownGeneral(const TUserRecord& U, bool MayShowMail) {
  TMetaGeneral g = U.General;
  if (!MayShowMail) g.Email.clear();
  return g;
}

TSearchResult SearchEntry(const TUserRecord& U, bool Online, bool MayShowMail) {
  TSearchResult r;
  r.UIN = U.UIN;
  r.Nick = U.General.Nick;
  r.First = U.General.First;
  r.Last = U.General.Last;
  if (MayShowMail) r.Email = U.General.Email;
  r.AuthRequired = U.AuthRequired;
  r.Status = Online ? 1 : 0;
  r.Gender = U.More.Gender;
  r.Age = static_cast<std::uint8_t>(U.More.Age);
  return r;
}

TUserRecord EchoRecord() {
  TUserRecord u;
  u.UIN = EchoUIN;
  u.General.Nick = UTF8ToCodePage("Эхо");
  u.About.About = UTF8ToCodePage("Отвечает тем, что получил.");
  return u;
}

// Criteria of the name searches; others are skipped by their length.
enum : std::uint16_t { C_FIRST = 0x0140, C_LAST = 0x014A, C_NICK = 0x0154, C_EMAIL = 0x015E };

}  // namespace

void TServer::HandleMeta(TConn& C, const std::string& Data) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(Data, 0, tlvs) || tlvs.empty() || tlvs[0].first != 1) return;
  const std::string& v = tlvs[0].second;
  if (v.size() < 10) return;
  std::uint16_t command = GetLE16(v, 6);
  std::uint16_t seq = GetLE16(v, 8);
  if (command == META_REQOFFLINEMSGS) {
    C.OfflineSeq = seq;
    SendOfflinePage(C);
    return;
  }
  if (command == META_ACKOFFLINEMSGS) {
    OfflineAcknowledged(C);
    return;
  }
  if (command != META_REQUEST || v.size() < 12) return;
  std::uint16_t sub = GetLE16(v, 10);
  TWireReader r(std::string_view(v).substr(12));
  switch (sub) {
    case META_REQINFO:
    case META_REQINFO_FULL:
      SendUserDetails(C, seq, r.LE32());
      return;
    case META_SETGENERAL:
    case META_SETMORE:
    case META_SETABOUT:
    case META_SETAUTH:
      ChangeOwnDetails(C, seq, sub, r);
      return;
    case META_SETPASS:
      ChangePassword(C, seq, r);
      return;
    case META_UNREGISTER:
      RemoveAccount(C, seq, r);
      return;
    case META_SEARCHBYUIN:
    case META_SEARCHBYMAIL:
    case META_SEARCHBYPERSINF:
      SearchDirectory(C, seq, sub, r);
      return;
    case META_SEARCHRANDOM: {  // a random user who is online
      std::vector<std::uint32_t> others;
      for (const auto& [uin, c] : Sessions)
        if (uin != C.UIN && !c->Doomed && MaySee(*c, C)) others.push_back(uin);
      if (others.empty()) others.push_back(EchoUIN);
      std::uint32_t pick = others[randombytes_uniform(static_cast<std::uint32_t>(others.size()))];
      SendSnac(C, InfoReply(C.UIN, seq, REPLY_RANDOM,
                            Result(META_SUCCESS) + LE32(pick) + LE16(0) + std::string(8, '\0')));
      return;
    }
    case META_SENDSMS: {  // taken, but no SMS gateway is behind this server
      std::string id = std::to_string(randombytes_random());
      std::string xml =
          "<sms_response><source>zorvik-server</source><deliverable>No</deliverable>"
          "<network>none</network><message_id>" +
          id + "</message_id></sms_response>";
      SendSnac(C, InfoReply(C.UIN, seq, REPLY_SMS_DONE,
                            Result(META_SUCCESS) + std::string(12, '\0') +
                                LE16(static_cast<unsigned>(xml.size())) + xml));
      return;
    }
    default:
      return;  // not served
  }
}

// Everything about a user, one block after the other.
void TServer::SendUserDetails(TConn& C, std::uint16_t Seq, std::uint32_t UIN) {
  auto reply = [&](std::uint16_t Subtype, const std::string& Body) {
    SendSnac(C, InfoReply(C.UIN, Seq, Subtype, Body));
  };
  std::optional<TUserRecord> u = UIN == EchoUIN ? EchoRecord() : Store->User(UIN);
  if (!u) {
    reply(REPLY_GENERAL, Result(META_FAILURE));
    return;
  }
  const std::string ok = Result(META_SUCCESS);
  reply(REPLY_GENERAL, ok + Encode(ShownGeneral(*u, u->General.PublishEmail || UIN == C.UIN)) +
                           std::string(3, '\0'));
  reply(REPLY_MORE, ok + Encode(u->More));
  reply(REPLY_EMAILS, ok + Encode(TMetaEmails{}));
  reply(REPLY_WORK, ok + Encode(TMetaWork{}));
  reply(REPLY_ABOUT, ok + Encode(u->About));
  reply(REPLY_INTERESTS, ok + Encode(TMetaInterests{}));
  reply(REPLY_BACKGROUND, ok + Encode(TMetaBackground{}));
}

// A change of one's own details, written with the other writes of the moment.
void TServer::ChangeOwnDetails(TConn& C, std::uint16_t Seq, std::uint16_t Sub, TWireReader& In) {
  auto own = Store->User(C.UIN);
  if (!own) return;
  TUserRecord u = *own;
  std::uint16_t done = 0;
  bool valid = false;
  switch (Sub) {
    case META_SETGENERAL:
      done = REPLY_SET_GENERAL_DONE;
      valid = Decode(In, u.General);
      CutTexts(u.General);
      // Details that could not be shown in one frame are not taken.
      valid = valid && Encode(u.General).size() + 68 <= MaxFrameData;
      break;
    case META_SETMORE:
      done = REPLY_SET_MORE_DONE;
      valid = Decode(In, u.More);
      CutTexts(u.More);
      break;
    case META_SETABOUT:
      done = REPLY_SET_ABOUT_DONE;
      valid = Decode(In, u.About);
      CutTexts(u.About);
      break;
    default:  // the authorization setting
      done = REPLY_SET_AUTH_DONE;
      u.AuthRequired = In.U8() == 0;
      u.WebAware = In.U8() == 1;
      valid = !In.Bad;
      break;
  }
  if (!valid) {
    SendSnac(C, InfoReply(C.UIN, Seq, done, Result(META_FAILURE)));
    return;
  }
  Defer(
      C, *Writer, [u](TStorage& S) { return S.SaveUser(u); },
      [this, Seq, done, u](TConn& c, bool Ok) {
        SendSnac(c, InfoReply(c.UIN, Seq, done, Result(Ok ? META_SUCCESS : META_FAILURE)));
        if (Ok && c.AuthRequired != u.AuthRequired) {
          c.AuthRequired = u.AuthRequired;
          if (c.Stage == TConn::TStage::Online) NotifyWatchers(c, true);
        }
      });
}

void TServer::ChangePassword(TConn& C, std::uint16_t Seq, TWireReader& In) {
  std::string password = Cut(In.TextZ());
  if (In.Bad || password.empty()) {
    SendSnac(C, InfoReply(C.UIN, Seq, REPLY_SET_PASSWORD_DONE, Result(META_FAILURE)));
    return;
  }
  std::uint32_t uin = C.UIN;
  Defer(
      C, *Hashes, [uin, password](TStorage& S) { return S.SetPassword(uin, password); },
      [this, Seq](TConn& c, bool Ok) {
        SendSnac(c, InfoReply(c.UIN, Seq, REPLY_SET_PASSWORD_DONE,
                              Result(Ok ? META_SUCCESS : META_FAILURE)));
      });
  sodium_memzero(password.data(), password.size());
}

void TServer::RemoveAccount(TConn& C, std::uint16_t Seq, TWireReader& In) {
  std::uint32_t uin = In.LE32();
  std::string password = Cut(In.TextZ());
  if (In.Bad || uin != C.UIN) {
    SendSnac(C, InfoReply(C.UIN, Seq, REPLY_UNREGISTER_DONE, Result(META_BAD_PASSWORD)));
    return;
  }
  auto wrong = std::make_shared<bool>(true);
  Defer(
      C, *Hashes,
      [uin, password, wrong](TStorage& S) {
        if (!S.CheckPassword(uin, password)) return false;
        *wrong = false;
        return S.DeleteUser(uin);
      },
      [this, Seq, uin, wrong](TConn& c, bool Ok) {
        if (Ok) LogLine("removed " + std::to_string(uin));
        SendSnac(c, InfoReply(c.UIN, Seq, REPLY_UNREGISTER_DONE,
                              Result(Ok       ? META_SUCCESS
                                     : *wrong ? META_BAD_PASSWORD
                                              : META_FAILURE)));
      });
  sodium_memzero(password.data(), password.size());
  // the client signs off
}

// By UIN, by e-mail, by names (white pages: the names and e-mail are used).
void TServer::SearchDirectory(TConn& C, std::uint16_t Seq, std::uint16_t Sub, TWireReader& In) {
  auto found = std::make_shared<std::vector<TUserRecord>>();
  TWorkers::TJob job;
  if (Sub == META_SEARCHBYUIN) {
    In.Skip(4);  // the criterion's type and length
    std::uint32_t uin = In.LE32();
    if (uin == EchoUIN)
      found->push_back(EchoRecord());
    else if (uin != 0)
      job = [found, uin](TStorage& S) {
        if (auto u = S.User(uin)) found->push_back(*u);
        return true;
      };
  } else {
    std::string first, last, nick, mail;
    while (!In.AtEnd() && !In.Bad) {
      std::uint16_t type = In.LE16();
      std::uint16_t len = In.LE16();
      if (type == C_FIRST || type == C_LAST || type == C_NICK || type == C_EMAIL) {
        // A textZ behind its own length word (0 for an empty text).
        std::string t = len != 0 ? Cut(In.TextZ()) : std::string();
        (type == C_FIRST ? first : type == C_LAST ? last : type == C_NICK ? nick : mail) = t;
      } else {
        In.Skip(len);
      }
    }
    job = [found, first, last, nick, mail](TStorage& S) {
      *found = S.Search(first, last, nick, mail, 20);
      return true;
    };
  }
  if (!job) {
    AnswerSearch(C, Seq, *found);
    return;
  }
  // Searches read the database on a worker of their own: the loop never waits for one.
  Defer(C, *Readers, std::move(job),
        [this, Seq, found](TConn& c, bool) { AnswerSearch(c, Seq, *found); });
}

void TServer::AnswerSearch(TConn& C, std::uint16_t Seq, const std::vector<TUserRecord>& Found) {
  if (Found.empty()) {
    SendSnac(C, InfoReply(C.UIN, Seq, REPLY_FOUND_LAST, Result(META_FAILURE)));
    return;
  }
  for (std::size_t i = 0; i < Found.size(); ++i) {
    const TUserRecord& u = Found[i];
    bool last = i + 1 == Found.size();
    TConn* online = Online(u.UIN);
    bool shown = online && MaySee(*online, C);
    std::string body = Result(META_SUCCESS) +
                       Encode(SearchEntry(u, shown, u.General.PublishEmail || u.UIN == C.UIN));
    if (last) body += LE32(0);  // no more users left
    SendSnac(C, InfoReply(C.UIN, Seq, last ? REPLY_FOUND_LAST : REPLY_FOUND, body));
  }
}

}  // namespace zv::server
