// The meta service: offline messages, the directory details of any user, changes of one's own,
// authorization setting, password, removal of the account, searches and SMS.

#include <sodium.h>

#include "platform/CodePage.h"
#include "protocol/RawPacket.h"
#include "server/ServerConn.h"
#include "server/ServerPackets.h"

namespace zv::server {

namespace {

constexpr char Success = 0x0A;
constexpr char Failure = 0x32;
constexpr char BadPassword = 0x14;

// Reads little-endian texts (textZ) and numbers off a meta request, never past its end.
class TMetaReader {
 public:
  explicit TMetaReader(const std::string& D) : Data(D) {}
  std::string Text() {
    std::size_t len = GetLE16(Data, Pos);
    Pos += 2;
    if (Pos + len > Data.size()) {
      Pos = Data.size();
      Bad = true;
      return {};
    }
    std::string t = Data.substr(Pos, len > 0 ? len - 1 : 0);  // without the terminator
    Pos += len;
    return t.substr(0, 1024);
  }
  unsigned U8() {
    return Pos < Data.size() ? static_cast<unsigned char>(Data[Pos++]) : (Bad = true, 0);
  }
  unsigned U16() {
    unsigned v = GetLE16(Data, Pos);
    if (Pos + 2 > Data.size()) Bad = true;
    Pos += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = GetLE32(Data, Pos);
    if (Pos + 4 > Data.size()) Bad = true;
    Pos += 4;
    return v;
  }
  bool AtEnd() const { return Pos >= Data.size(); }
  bool Bad = false;

 private:
  const std::string& Data;
  std::size_t Pos = 0;
};

// A search result: the e-mail address only where its owner publishes it, or to the owner.
std::string SearchResult(const TUserRecord& U, bool Online, bool MayShowMail) {
  std::string body = LE32(U.UIN) + TextZ(U.Nick) + TextZ(U.First) + TextZ(U.Last) +
                     TextZ(MayShowMail ? U.Email : "") +
                     std::string(1, U.AuthRequired ? '\x00' : '\x01') + LE16(Online ? 1 : 0) +
                     static_cast<char>(U.Gender) + static_cast<char>(U.Age);
  return std::string(1, Success) + LE16(static_cast<unsigned>(body.size())) + body;
}

// The general details of a user, as the information reply 0x00C8 carries them.
std::string GeneralInfo(const TUserRecord& U, bool MayShowMail) {
  return std::string(1, Success) + TextZ(U.Nick) + TextZ(U.First) + TextZ(U.Last) +
         TextZ(MayShowMail ? U.Email : "") + TextZ(U.City) + TextZ(U.State) + TextZ(U.Phone) +
         TextZ(U.Fax) + TextZ(U.Street) + TextZ(U.Cellular) + TextZ(U.Zip) +
         LE16(static_cast<unsigned>(U.Country)) + static_cast<char>(U.TimeZone) +
         static_cast<char>(U.PublishEmail) + std::string(3, '\0');
}

TUserRecord EchoRecord() {
  TUserRecord u;
  u.UIN = EchoUIN;
  u.Nick = UTF8ToCodePage("Эхо");
  u.About = UTF8ToCodePage("Отвечает тем, что получил.");
  return u;
}

}  // namespace

void TServer::HandleMeta(TConn& C, const std::string& Data) {
  std::vector<std::pair<std::uint16_t, std::string>> tlvs;
  if (!ReadTLVs(Data, 0, tlvs) || tlvs.empty() || tlvs[0].first != 1) return;
  const std::string& v = tlvs[0].second;
  if (v.size() < 10) return;
  std::uint16_t command = GetLE16(v, 6);
  std::uint16_t seq = GetLE16(v, 8);
  if (command == 0x3C) {
    C.OfflineSeq = seq;
    SendOfflinePage(C);
    return;
  }
  if (command == 0x3E) {
    OfflineAcknowledged(C);
    return;
  }
  if (command != 0x07D0 || v.size() < 12) return;
  std::uint16_t sub = GetLE16(v, 10);
  std::string rest = v.substr(12);
  TMetaReader r(rest);
  auto reply = [&](std::uint16_t Subtype, const std::string& Body) {
    SendSnac(C, InfoReply(C.UIN, seq, Subtype, Body));
  };
  auto own = Store->User(C.UIN);
  if (!own) return;
  // A change of one's own details, written with the other writes of the moment.
  auto save = [&](const TUserRecord& U, std::uint16_t Subtype, bool Valid) {
    if (!Valid) {
      reply(Subtype, std::string(1, Failure));
      return;
    }
    Defer(
        C, *Writer, [U](TStorage& S) { return S.SaveUser(U); },
        [this, seq, Subtype, U](TConn& c, bool Ok) {
          SendSnac(c, InfoReply(c.UIN, seq, Subtype, std::string(1, Ok ? Success : Failure)));
          if (Ok && c.AuthRequired != U.AuthRequired) {
            c.AuthRequired = U.AuthRequired;
            if (c.Stage == TConn::TStage::Online) NotifyWatchers(c, true);
          }
        });
  };
  switch (sub) {
    case 0x04B2:
    case 0x04BA: {  // everything about a user
      std::uint32_t uin = r.U32();
      std::optional<TUserRecord> u = uin == EchoUIN ? EchoRecord() : Store->User(uin);
      if (!u) {
        reply(0x00C8, std::string(1, Failure));
        return;
      }
      reply(0x00C8, GeneralInfo(*u, u->PublishEmail || uin == C.UIN));
      reply(0x00DC, std::string(1, Success) + LE16(static_cast<unsigned>(u->Age)) +
                        static_cast<char>(u->Gender) + TextZ(u->HomePage) +
                        LE16(static_cast<unsigned>(u->BirthYear)) +
                        static_cast<char>(u->BirthMonth) + static_cast<char>(u->BirthDay) +
                        static_cast<char>(u->Lang1) + static_cast<char>(u->Lang2) +
                        static_cast<char>(u->Lang3));
      reply(0x00EB, std::string(1, Success) + std::string(1, '\0'));
      reply(0x00D2, std::string(1, Success) + TextZ("") + TextZ("") + TextZ("") + TextZ("") +
                        TextZ("") + TextZ("") + LE16(0) + TextZ("") + TextZ("") + TextZ("") +
                        LE16(0) + TextZ(""));
      reply(0x00E6, std::string(1, Success) + TextZ(u->About));
      reply(0x00F0, std::string(1, Success) + std::string(1, '\0'));
      reply(0x00FA, std::string(1, Success) + std::string(2, '\0'));
      return;
    }
    case 0x03EA: {  // general details
      TUserRecord u = *own;
      for (std::string* t : {&u.Nick, &u.First, &u.Last, &u.Email, &u.City, &u.State, &u.Phone,
                             &u.Fax, &u.Street, &u.Cellular, &u.Zip})
        *t = r.Text();
      u.Country = static_cast<int>(r.U16());
      u.TimeZone = static_cast<int>(static_cast<signed char>(r.U8()));
      u.PublishEmail = r.U8() == 1;
      // Details that could not be shown in one frame are not taken.
      save(u, 0x0064, !r.Bad && GeneralInfo(u, true).size() + 64 <= MaxFrameData);
      return;
    }
    case 0x03FD: {  // more details
      TUserRecord u = *own;
      u.Age = static_cast<int>(r.U16());
      u.Gender = static_cast<int>(r.U8());
      u.HomePage = r.Text();
      u.BirthYear = static_cast<int>(r.U16());
      u.BirthMonth = static_cast<int>(r.U8());
      u.BirthDay = static_cast<int>(r.U8());
      u.Lang1 = static_cast<int>(r.U8());
      u.Lang2 = static_cast<int>(r.U8());
      u.Lang3 = static_cast<int>(r.U8());
      save(u, 0x0078, !r.Bad);
      return;
    }
    case 0x0406: {  // about
      TUserRecord u = *own;
      u.About = r.Text();
      save(u, 0x0082, !r.Bad);
      return;
    }
    case 0x0424: {  // authorization setting
      TUserRecord u = *own;
      u.AuthRequired = r.U8() == 0;
      u.WebAware = r.U8() == 1;
      save(u, 0x00A0, !r.Bad);
      return;
    }
    case 0x042E: {  // password
      std::string password = r.Text();
      if (r.Bad || password.empty()) {
        reply(0x00AA, std::string(1, Failure));
        return;
      }
      std::uint32_t uin = C.UIN;
      Defer(
          C, *Hashes, [uin, password](TStorage& S) { return S.SetPassword(uin, password); },
          [this, seq](TConn& c, bool Ok) {
            SendSnac(c, InfoReply(c.UIN, seq, 0x00AA, std::string(1, Ok ? Success : Failure)));
          });
      sodium_memzero(password.data(), password.size());
      return;
    }
    case 0x04C4: {  // removal of the account
      std::uint32_t uin = r.U32();
      std::string password = r.Text();
      if (r.Bad || uin != C.UIN) {
        reply(0x00B4, std::string(1, BadPassword));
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
          [this, seq, uin, wrong](TConn& c, bool Ok) {
            if (Ok) LogLine("removed " + std::to_string(uin));
            SendSnac(c, InfoReply(c.UIN, seq, 0x00B4,
                                  std::string(1, Ok       ? Success
                                                 : *wrong ? BadPassword
                                                          : Failure)));
          });
      sodium_memzero(password.data(), password.size());
      return;  // the client signs off
    }
    case 0x0569:    // by UIN
    case 0x0573:    // by e-mail
    case 0x055F: {  // by names (white pages: the names and e-mail are used)
      auto found = std::make_shared<std::vector<TUserRecord>>();
      TWorkers::TJob job;
      if (sub == 0x0569) {
        r.U16();
        r.U16();
        std::uint32_t uin = r.U32();
        if (uin == EchoUIN)
          found->push_back(EchoRecord());
        else if (uin != 0)
          job = [found, uin](TStorage& S) {
            if (auto u = S.User(uin)) found->push_back(*u);
            return true;
          };
      } else {
        std::string first, last, nick, mail;
        while (!r.AtEnd() && !r.Bad) {
          unsigned type = r.U16();
          if (type == 0x0140 || type == 0x014A || type == 0x0154 || type == 0x015E) {
            // A textZ behind its own length word (0 for an empty text).
            std::string t = r.U16() != 0 ? r.Text() : std::string();
            (type == 0x0140 ? first : type == 0x014A ? last : type == 0x0154 ? nick : mail) = t;
          } else {
            unsigned len = r.U16();  // other criteria: skipped by their length
            for (unsigned i = 0; i < len && !r.Bad; ++i) r.U8();
          }
        }
        job = [found, first, last, nick, mail](TStorage& S) {
          *found = S.Search(first, last, nick, mail, 20);
          return true;
        };
      }
      auto answer = [this, seq, found](TConn& c) {
        auto send = [&](std::uint16_t Subtype, const std::string& Body) {
          SendSnac(c, InfoReply(c.UIN, seq, Subtype, Body));
        };
        if (found->empty()) {
          send(0x01AE, std::string(1, Failure));
          return;
        }
        for (std::size_t i = 0; i < found->size(); ++i) {
          const TUserRecord& u = (*found)[i];
          bool last = i + 1 == found->size();
          TConn* online = Online(u.UIN);
          bool shown = online && MaySee(*online, c);
          std::string body = SearchResult(u, shown, u.PublishEmail || u.UIN == c.UIN);
          if (last) body += LE32(0);  // no more users left
          send(last ? 0x01AE : 0x01A4, body);
        }
      };
      if (!job) {
        answer(C);
        return;
      }
      // Searches read the database on a worker of their own: the loop never waits for one.
      Defer(C, *Readers, std::move(job), [answer](TConn& c, bool) { answer(c); });
      return;
    }
    case 0x074E: {  // a random user who is online
      std::vector<std::uint32_t> others;
      for (const auto& [uin, c] : Sessions)
        if (uin != C.UIN && !c->Doomed && MaySee(*c, C)) others.push_back(uin);
      if (others.empty()) others.push_back(EchoUIN);
      std::uint32_t pick = others[randombytes_uniform(static_cast<std::uint32_t>(others.size()))];
      reply(0x0366, std::string(1, Success) + LE32(pick) + LE16(0) + std::string(8, '\0'));
      return;
    }
    case 0x1482: {  // SMS: taken, but no SMS gateway is behind this server
      std::string id = std::to_string(randombytes_random());
      std::string xml =
          "<sms_response><source>zorvik-server</source><deliverable>No</deliverable>"
          "<network>none</network><message_id>" +
          id + "</message_id></sms_response>";
      reply(0x0096, std::string(1, Success) + std::string(12, '\0') +
                        LE16(static_cast<unsigned>(xml.size())) + xml);
      return;
    }
    default:
      return;  // not served
  }
}

}  // namespace zv::server
