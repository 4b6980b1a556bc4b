#include <cstdlib>

#include "engine/ICQClient.h"
#include "platform/CodePage.h"

namespace zv {

namespace {

void Skip(TRawPacket& Pkt, std::uint32_t Count) {
  if (Count) ReadBE(Pkt, static_cast<int>(Count));
}

// A text of a directory entry: the directory keeps them in the code page.
std::string DirectoryText(TRawPacket& Pkt) { return CodePageToUTF8(ReadTextZ(Pkt)); }

// The Windows number of the network code page ("CP1251" → 1251), 0 when it has none.
int CodePageNumber() {
  std::string name = NetworkCodePage();
  if (name.size() > 2 && (name.compare(0, 2, "CP") == 0 || name.compare(0, 2, "cp") == 0))
    return std::atoi(name.c_str() + 2);
  return 0;
}

constexpr std::uint8_t Success = 0x0A;

}  // namespace

// ---- Requests ----------------------------------------------------------------------------------

void TICQClient::RequestInfo(Cardinal Who) {
  if (!FLoggedIn) return;
  InfoRequests.SetValue(std::to_string(FMetaSeq), UINToText(Who));
  TRawPacket p;
  BuildMetaReqInfo(p, UIN, Who, FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::SearchByUIN(Cardinal Who) {
  SendOnline([&](TRawPacket& p) { BuildSearchByUIN(p, UIN, Who, FFlapSeq, FMetaSeq); });
}

void TICQClient::SearchByMail(const std::string& Email) {
  SendOnline([&](TRawPacket& p) { BuildSearchByMail(p, UIN, Email, FFlapSeq, FMetaSeq); });
}

void TICQClient::SearchByName(const std::string& FirstName, const std::string& LastName,
                              const std::string& NickName, const std::string& Email) {
  SendOnline([&](TRawPacket& p) {
    BuildSearchByName(p, UIN, FirstName, LastName, NickName, Email, FFlapSeq, FMetaSeq);
  });
}

void TICQClient::SearchRandom(Word Group) {
  SendOnline([&](TRawPacket& p) { BuildSearchRandom(p, UIN, Group, FFlapSeq, FMetaSeq); });
}

void TICQClient::SearchWhitePages(const std::string& FirstName, const std::string& LastName,
                                  const std::string& NickName, const std::string& Email,
                                  Word MinAge, Word MaxAge, Byte Gender,
                                  const std::string& Language, const std::string& City,
                                  const std::string& Country, const std::string& Company,
                                  const std::string& Department, const std::string& Position,
                                  const std::string& Occupation, const std::string& Organization,
                                  const std::string& OrganizationKeywords, const std::string& Past,
                                  const std::string& PastKeywords, const std::string& Keywords,
                                  bool OnlineOnly) {
  if (!FLoggedIn) return;
  TWhitePagesQuery q;
  q.First = FirstName;
  q.Last = LastName;
  q.Nick = NickName;
  q.Email = Email;
  q.MinAge = MinAge;
  q.MaxAge = MaxAge;
  q.Gender = Gender;
  q.Language = LanguageCode(Language);
  q.City = City;
  q.Country = CountryCode(Country);
  q.Company = Company;
  q.Department = Department;
  q.Position = Position;
  q.Occupation = OccupationCode(Occupation);
  q.Organization = AffiliationCode(Organization);
  q.OrganizationKeywords = OrganizationKeywords;
  q.PastAffiliation = PastCode(Past);
  q.PastKeywords = PastKeywords;
  q.Keyword = Keywords;
  q.OnlineOnly = OnlineOnly;
  TRawPacket p;
  BuildSearchWhitePages(p, UIN, q, FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::SetSelfInfoGeneral(const std::string& NickName, const std::string& FirstName,
                                    const std::string& LastName, const std::string& Email,
                                    const std::string& City, const std::string& State,
                                    const std::string& Phone, const std::string& Fax,
                                    const std::string& Street, const std::string& Cellular,
                                    const std::string& Zip, const std::string& Country,
                                    Byte TimeZone, bool PublishEmail) {
  if (!FLoggedIn) return;
  TMetaGeneral g;
  g.Nick = NickName;
  g.First = FirstName;
  g.Last = LastName;
  g.Email = Email;
  g.City = City;
  g.State = State.substr(0, 3);
  g.Phone = Phone;
  g.Fax = Fax;
  g.Street = Street;
  g.Cellular = Cellular;
  g.Zip = Zip;
  g.Country = CountryCode(Country);
  g.TimeZone = TimeZone;
  g.PublishEmail = PublishEmail;
  TRawPacket p;
  BuildMetaSetGeneral(p, UIN, g, FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::SetSelfInfoMore(Word Age, Byte Gender, const std::string& HomePage, Word BirthYear,
                                 Byte BirthMonth, Byte BirthDay, const std::string& Lang1,
                                 const std::string& Lang2, const std::string& Lang3) {
  if (!FLoggedIn) return;
  TMetaMore m;
  m.Age = Age;
  m.Gender = Gender;
  m.HomePage = HomePage;
  m.BirthYear = BirthYear;
  m.BirthMonth = BirthMonth;
  m.BirthDay = BirthDay;
  m.Language1 = LanguageCode(Lang1);
  m.Language2 = LanguageCode(Lang2);
  m.Language3 = LanguageCode(Lang3);
  TRawPacket p;
  BuildMetaSetMore(p, UIN, m, FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::SetSelfInfoAbout(const std::string& About) {
  SendOnline([&](TRawPacket& p) { BuildMetaSetAbout(p, UIN, About, FFlapSeq, FMetaSeq); });
}

void TICQClient::ChangePassword(const std::string& NewPassword) {
  SendOnline([&](TRawPacket& p) { BuildMetaSetPassword(p, UIN, NewPassword, FFlapSeq, FMetaSeq); });
}

void TICQClient::SetAuthorization(bool AuthRequired, bool WebAware) {
  SendOnline(
      [&](TRawPacket& p) { BuildMetaSetAuth(p, UIN, AuthRequired, WebAware, FFlapSeq, FMetaSeq); });
}

void TICQClient::UnregisterUIN(const std::string& ThePassword) {
  SendOnline([&](TRawPacket& p) { BuildMetaUnregister(p, UIN, ThePassword, FFlapSeq, FMetaSeq); });
}

void TICQClient::SendSMS(const std::string& Destination, const std::string& Text) {
  if (!FLoggedIn || Text.empty()) return;
  TRawPacket p;
  BuildSendSMS(p, UIN, Destination, Text, CodePageNumber(), SMSTimeText(), FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::RegisterNewUIN(const std::string& ThePassword) {
  Registering = true;
  RegPassword = ThePassword;
  FLoggedIn = false;
  CopySettingsToNet();
  ConnTimer->SetInterval(static_cast<Cardinal>(ConnectionTimeout) * 1000);
  ConnTimer->SetEnabled(true);
  Net->Connect();
}

// ---- Replies
// -------------------------------------------------------------------------------------

std::string TICQClient::RequestedUIN(Word Seq) const {
  return InfoRequests.Values(std::to_string(Seq));
}

void TICQClient::HandleMetaReply(TRawPacket& Pkt) {
  if (ReadBE(Pkt, 2) != 1) return;
  Skip(Pkt, 8);
  std::uint32_t command = ReadLE(Pkt, 2);
  switch (command) {
    case 0x0041:
      HandleOfflineMessage(Pkt);
      break;
    case 0x0042:
      HandleOfflineDone();
      break;
    case 0x07DA:
      HandleInfoReply(Pkt);
      break;
    default:
      break;
  }
}

void TICQClient::HandleInfoReply(TRawPacket& Pkt) {
  Word seq = static_cast<Word>(ReadLE(Pkt, 2));
  std::uint32_t subtype = ReadLE(Pkt, 2);
  if (subtype == 0x0001) {
    if (OnSMSRefused) OnSMSRefused(this);
    return;
  }
  if (subtype == 0x00A0) {
    if (OnAuthorizationChangedOk) OnAuthorizationChangedOk(this);
    return;
  }
  const std::uint32_t result = ReadBE(Pkt, 1);
  const bool ok = result == Success;
  const std::string who = RequestedUIN(seq);
  auto texts = [&](int N) {
    std::vector<std::string> v;
    for (int i = 0; i < N; ++i) v.push_back(DirectoryText(Pkt));
    return v;
  };
  switch (subtype) {
    case 0x0064:
    case 0x0078:
    case 0x0082:
    case 0x00AA: {
      TInfoType kind = subtype == 0x0064   ? INFO_GENERAL
                       : subtype == 0x0078 ? INFO_MORE
                       : subtype == 0x0082 ? INFO_ABOUT
                                           : INFO_PASSWORD;
      if (OnInfoChanged) OnInfoChanged(this, kind, ok);
      break;
    }
    case 0x00B4:
      if (ok) {
        if (OnUnregisterOk) OnUnregisterOk(this);
        TRawPacket p;
        BuildSignOff(p, FFlapSeq);
        Send(p);
      } else if (result == 0x14 && OnUnregisterBadPassword) {
        OnUnregisterBadPassword(this);
      }
      break;
    case 0x0096: {
      if (!ok) break;
      Skip(Pkt, 12);
      std::string xml = ReadText(Pkt, static_cast<std::uint16_t>(ReadLE(Pkt, 2)));
      if (OnSMSAck)
        OnSMSAck(this, CleanUTF8(XMLTagValue("source", xml)),
                 CleanUTF8(XMLTagValue("network", xml)), CleanUTF8(XMLTagValue("message_id", xml)),
                 XMLTagValue("deliverable", xml) == "Yes");
      break;
    }
    case 0x00C8: {
      if (!ok) break;
      auto t = texts(11);
      std::string country = CountryName(static_cast<std::uint16_t>(ReadLE(Pkt, 2)));
      Byte tz = static_cast<Byte>(ReadBE(Pkt, 1));
      bool publish = ReadBE(Pkt, 1) == 1;
      if (OnUserGeneralInfo)
        OnUserGeneralInfo(this, who, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                          t[10], country, tz, publish);
      break;
    }
    case 0x00D2: {
      if (!ok) break;
      auto a = texts(6);
      std::string country = CountryName(static_cast<std::uint16_t>(ReadLE(Pkt, 2)));
      auto b = texts(3);
      std::string occupation = OccupationName(static_cast<std::uint16_t>(ReadLE(Pkt, 2)));
      std::string homePage = DirectoryText(Pkt);
      if (OnUserWorkInfo)
        OnUserWorkInfo(this, who, a[0], a[1], a[2], a[3], a[4], a[5], country, b[0], b[1], b[2],
                       occupation, homePage);
      break;
    }
    case 0x00DC: {
      if (!ok) break;
      Word age = static_cast<Word>(ReadLE(Pkt, 2));
      Byte gender = static_cast<Byte>(ReadBE(Pkt, 1));
      std::string homePage = DirectoryText(Pkt);
      Word year = static_cast<Word>(ReadLE(Pkt, 2));
      Word month = static_cast<Word>(ReadBE(Pkt, 1));
      Word day = static_cast<Word>(ReadBE(Pkt, 1));
      std::string l1 = LanguageName(static_cast<std::uint8_t>(ReadBE(Pkt, 1)));
      std::string l2 = LanguageName(static_cast<std::uint8_t>(ReadBE(Pkt, 1)));
      std::string l3 = LanguageName(static_cast<std::uint8_t>(ReadBE(Pkt, 1)));
      if (OnUserInfoMore)
        OnUserInfoMore(this, who, age, gender, homePage, year, month, day, l1, l2, l3);
      break;
    }
    case 0x00E6: {
      if (!ok) break;
      std::string about = DirectoryText(Pkt);
      if (OnUserInfoAbout) OnUserInfoAbout(this, who, about);
      break;
    }
    case 0x00EB: {
      if (!ok) break;
      TStringList emails;
      std::uint32_t count = ReadBE(Pkt, 1);
      for (std::uint32_t i = 0; i < count; ++i) {
        Skip(Pkt, 1);
        emails.Add(DirectoryText(Pkt));
      }
      if (OnUserInfoMoreEmails) OnUserInfoMoreEmails(this, who, std::move(emails));
      break;
    }
    case 0x00F0: {
      if (!ok) break;
      TStringList interests;
      std::uint32_t count = ReadBE(Pkt, 1);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t code = static_cast<std::uint16_t>(ReadLE(Pkt, 2));
        interests.Add(InterestName(code) + "=" + DirectoryText(Pkt));
      }
      if (OnUserInfoInterests) OnUserInfoInterests(this, who, std::move(interests));
      break;
    }
    case 0x00FA: {
      if (!ok) break;
      TStringList pasts, affiliations;
      for (int part = 0; part < 2; ++part) {
        std::uint32_t count = ReadBE(Pkt, 1);
        for (std::uint32_t i = 0; i < count; ++i) {
          std::uint16_t code = static_cast<std::uint16_t>(ReadLE(Pkt, 2));
          if (code >= 0x1FFF) return;
          std::string keywords = DirectoryText(Pkt);
          if (part == 0)
            pasts.Add(PastName(code) + "=" + keywords);
          else
            affiliations.Add(AffiliationName(code) + "=" + keywords);
        }
      }
      if (OnUserInfoBackground)
        OnUserInfoBackground(this, who, std::move(pasts), std::move(affiliations));
      break;
    }
    case 0x01A4:
    case 0x01AE: {
      if (!ok) {
        if (OnUserNotFound) OnUserNotFound(this);
        break;
      }
      Skip(Pkt, 2);
      std::string found = UINToText(ReadLE(Pkt, 4));
      auto t = texts(4);
      Byte authByte = static_cast<Byte>(ReadBE(Pkt, 1));
      Word status = static_cast<Word>(ReadLE(Pkt, 2));
      Byte gender = static_cast<Byte>(ReadBE(Pkt, 1));
      Byte age = static_cast<Byte>(ReadBE(Pkt, 1));
      if (OnUserFound)
        OnUserFound(this, found, t[0], t[1], t[2], t[3], status, gender, age, subtype == 0x01AE,
                    authByte == 0);
      break;
    }
    case 0x0366: {
      if (!ok) {
        if (OnUserNotFound) OnUserNotFound(this);
        break;
      }
      std::string found = UINToText(ReadLE(Pkt, 4));
      if (OnUserFound) OnUserFound(this, found, "", "", "", "", 0, 0, 0, true, false);
      break;
    }
    case 0x0104: {
      if (!ok) {
        if (OnUserInfoShort) OnUserInfoShort(this, "", "", "", "", "", false, false);
        break;
      }
      auto t = texts(4);
      bool authRequired = ReadBE(Pkt, 1) != 1;
      if (OnUserInfoShort) OnUserInfoShort(this, "", t[0], t[1], t[2], t[3], true, authRequired);
      break;
    }
    default:
      break;
  }
}

void TICQClient::HandleRegistrationRefused() {
  if (OnNewUINRefused) OnNewUINRefused(this);
}

void TICQClient::HandleNewUIN(TRawPacket& Pkt) {
  if (ReadBE(Pkt, 2) != 1) return;
  Skip(Pkt, 44);
  std::string uin = UINToText(ReadLE(Pkt, 4));
  if (OnNewUINRegistered) OnNewUINRegistered(this, uin);
}

}  // namespace zv
