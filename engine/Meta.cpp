/*
 * Sends the account and directory requests (user details, searches, own details, SMS,
 * registration) and turns the server's meta replies into callbacks. Requests are built with
 * FMetaSeq; RequestInfo also stores whom it asked about under that number, because a details reply
 * is matched to its user by sequence. HandleMetaReply chooses by command, HandleInfoReply by
 * subtype and result byte, and ReportUserBlock or ReportFound then decodes the block. Decoded
 * texts are still in the network code page until ConvertTexts has run, so that step comes before
 * any callback.
 */
#include <cstdlib>

#include "engine/ICQClient.h"
#include "platform/CodePage.h"

namespace zv {

namespace {

void Skip(TRawPacket& Pkt, std::uint32_t Count) {
  if (Count) ReadBE(Pkt, static_cast<int>(Count));
}

// The Windows number of the network code page ("CP1251" → 1251), 0 when it has none.
int CodePageNumber() {
  std::string name = NetworkCodePage();
  // "CP1251" is longer than two characters and starts with the prefix, so atoi reads "1251". A
  // bare "CP", another prefix or a tail without digits gives 0.
  if (name.size() > 2 && (name.compare(0, 2, "CP") == 0 || name.compare(0, 2, "cp") == 0))
    return std::atoi(name.c_str() + 2);
  return 0;
}

}  // namespace

// ---- Requests ----------------------------------------------------------------------------------

void TICQClient::RequestInfo(Cardinal Who) {
  if (!FLoggedIn) return;
  // Stored before the packet is built: the builder is handed FMetaSeq, and the entry must stand
  // under the number that goes out.
  InfoRequests.SetValue(std::to_string(FMetaSeq), UINToText(Who));
  TRawPacket p;
  BuildMetaReqInfo(p, UIN, Who, FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::SearchByUIN(Cardinal Who) {
  // Search results come back through ReportFound, one callback for each user found.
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
  // Tested before the query is filled, so that nothing is looked up or built while offline.
  if (!FLoggedIn) return;
  TWhitePagesQuery q;
  q.First = FirstName;
  q.Last = LastName;
  q.Nick = NickName;
  q.Email = Email;
  q.MinAge = MinAge;
  q.MaxAge = MaxAge;
  q.Gender = Gender;
  // Language, country, occupation and the two affiliations travel as numeric codes, so their names
  // are looked up here; the other texts are copied as given.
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
  // At most three bytes are kept: "Ohio" goes out as "Ohi", and a shorter value is unchanged.
  g.State = State.substr(0, 3);
  g.Phone = Phone;
  g.Fax = Fax;
  g.Street = Street;
  g.Cellular = Cellular;
  g.Zip = Zip;
  // The reverse of CountryName in ReportUserBlock, which turns the code of a received block back
  // into a name.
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
  // The languages go out as codes; ReportUserBlock shows them as names again.
  m.Language1 = LanguageCode(Lang1);
  m.Language2 = LanguageCode(Lang2);
  m.Language3 = LanguageCode(Lang3);
  TRawPacket p;
  BuildMetaSetMore(p, UIN, m, FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::SetSelfInfoAbout(const std::string& About) {
  // The result arrives in HandleInfoReply and is reported by OnInfoChanged as INFO_ABOUT.
  SendOnline([&](TRawPacket& p) { BuildMetaSetAbout(p, UIN, About, FFlapSeq, FMetaSeq); });
}

void TICQClient::ChangePassword(const std::string& NewPassword) {
  // Reported by OnInfoChanged as INFO_PASSWORD, with false when the server did not accept the
  // change.
  SendOnline([&](TRawPacket& p) { BuildMetaSetPassword(p, UIN, NewPassword, FFlapSeq, FMetaSeq); });
}

void TICQClient::SetAuthorization(bool AuthRequired, bool WebAware) {
  SendOnline(
      [&](TRawPacket& p) { BuildMetaSetAuth(p, UIN, AuthRequired, WebAware, FFlapSeq, FMetaSeq); });
}

void TICQClient::UnregisterUIN(const std::string& ThePassword) {
  // If this succeeds, HandleInfoReply also sends a sign-off; a wrong password has a callback of
  // its own.
  SendOnline([&](TRawPacket& p) { BuildMetaUnregister(p, UIN, ThePassword, FFlapSeq, FMetaSeq); });
}

void TICQClient::SendSMS(const std::string& Destination, const std::string& Text) {
  // An empty text is dropped without a callback, just as when offline.
  if (!FLoggedIn || Text.empty()) return;
  TRawPacket p;
  // The code page's number and the time text travel with the message. The outcome comes back as
  // OnSMSAck or OnSMSRefused.
  BuildSendSMS(p, UIN, Destination, Text, CodePageNumber(), SMSTimeText(), FFlapSeq, FMetaSeq);
  Send(p);
}

void TICQClient::RegisterNewUIN(const std::string& ThePassword) {
  // The flag, the password and the settings must be in place before Connect, since the connection
  // that follows works from them. Clearing FLoggedIn makes the requests above refuse to send
  // meanwhile.
  Registering = true;
  RegPassword = ThePassword;
  FLoggedIn = false;
  CopySettingsToNet();
  // The timeout is in seconds and the timer in milliseconds: 30 becomes 30000. The timer is
  // started before Connect, so it covers the connecting too.
  ConnTimer->SetInterval(static_cast<Cardinal>(ConnectionTimeout) * 1000);
  ConnTimer->SetEnabled(true);
  Net->Connect();
}

// ---- Replies
// -------------------------------------------------------------------------------------

std::string TICQClient::RequestedUIN(Word Seq) const {
  // The other half of RequestInfo: it gives back the UIN text stored under the reply's sequence
  // number. The entry is left in the list.
  return InfoRequests.Values(std::to_string(Seq));
}

void TICQClient::HandleMetaReply(TRawPacket& Pkt) {
  // The type is big-endian, while the command and all that HandleInfoReply reads are
  // little-endian.
  if (ReadBE(Pkt, 2) != 1) return;
  Skip(Pkt, 8);
  std::uint32_t command = ReadLE(Pkt, 2);
  switch (command) {
    case META_OFFLINEMSG:
      HandleOfflineMessage(Pkt);
      break;
    case META_OFFLINEDONE:
      HandleOfflineDone();
      break;
    case META_INFOREPLY:
      HandleInfoReply(Pkt);
      break;
    default:
      break;
  }
}

void TICQClient::HandleInfoReply(TRawPacket& Pkt) {
  Word seq = static_cast<Word>(ReadLE(Pkt, 2));
  Word subtype = static_cast<Word>(ReadLE(Pkt, 2));
  // This subtype and the next are settled before the result byte is read; their callbacks take no
  // result.
  if (subtype == REPLY_SMS_REFUSED) {
    if (OnSMSRefused) OnSMSRefused(this);
    return;
  }
  if (subtype == REPLY_SET_AUTH_DONE) {
    if (OnAuthorizationChangedOk) OnAuthorizationChangedOk(this);
    return;
  }
  // The rest of the packet now belongs to this reader and Pkt is not moved any further. The first
  // byte is the result; the block for the subtype follows it.
  TWireReader in(Unread(Pkt));
  const std::uint8_t result = in.U8();
  const bool ok = result == META_SUCCESS;
  switch (subtype) {
    case REPLY_SET_GENERAL_DONE:
    case REPLY_SET_MORE_DONE:
    case REPLY_SET_ABOUT_DONE:
    case REPLY_SET_PASSWORD_DONE: {
      // The case labels admit four subtypes, so the last branch can mean nothing but the password.
      TInfoType kind = subtype == REPLY_SET_GENERAL_DONE ? INFO_GENERAL
                       : subtype == REPLY_SET_MORE_DONE  ? INFO_MORE
                       : subtype == REPLY_SET_ABOUT_DONE ? INFO_ABOUT
                                                         : INFO_PASSWORD;
      // Called on failure as well, with ok telling which it was.
      if (OnInfoChanged) OnInfoChanged(this, kind, ok);
      return;
    }
    case REPLY_UNREGISTER_DONE:
      if (ok) {
        // The callback runs before the sign-off is sent. Failures other than a wrong password are
        // not reported.
        if (OnUnregisterOk) OnUnregisterOk(this);
        TRawPacket p;
        BuildSignOff(p, FFlapSeq);
        Send(p);
      } else if (result == META_BAD_PASSWORD && OnUnregisterBadPassword) {
        OnUnregisterBadPassword(this);
      }
      return;
    case REPLY_SMS_DONE: {
      // A failed result is dropped here; a refusal has its own subtype, handled above.
      if (!ok) return;
      in.Skip(12);
      // The length is read as the argument, before the bytes it counts.
      std::string xml(in.Bytes(in.LE16()));
      // The last argument is true for exactly "Yes"; a missing tag or another spelling counts as
      // not deliverable.
      if (OnSMSAck)
        OnSMSAck(this, CleanUTF8(XMLTagValue("source", xml)),
                 CleanUTF8(XMLTagValue("network", xml)), CleanUTF8(XMLTagValue("message_id", xml)),
                 XMLTagValue("deliverable", xml) == "Yes");
      return;
    }
    case REPLY_FOUND:
    case REPLY_FOUND_LAST:
    case REPLY_RANDOM:
      ReportFound(subtype, ok, in);
      return;
    case REPLY_SHORT: {
      // After a failed result the record stays undecoded, yet the callback below still runs with
      // ok false, so whoever asked gets an answer.
      TShortInfo r;
      if (ok) {
        Decode(in, r);
        ConvertTexts(r, CodePageToUTF8);
      }
      if (OnUserInfoShort)
        OnUserInfoShort(this, RequestedUIN(seq), r.Nick, r.First, r.Last, r.Email, ok,
                        ok && r.AuthRequired);
      return;
    }
    default:
      // Other subtypes are reported on success alone. The returned bool is not needed, as an
      // unknown subtype is simply ignored.
      if (ok) ReportUserBlock(subtype, RequestedUIN(seq), in);
      return;
  }
}

namespace {

// "name=keywords" of each coded entry, the code named by Name.
template <class F>
TStringList NamedEntries(const std::vector<TCodedText>& Items, F Name) {
  TStringList out;
  // A code named "Music" with the text "jazz" becomes "Music=jazz". An entry without keywords
  // keeps its "=".
  for (const TCodedText& t : Items) out.Add(Name(t.Code) + "=" + t.Text);
  return out;
}

// The block of T the reader holds, its texts in UTF-8.
template <class T>
T DecodeBlock(TWireReader& In) {
  T r;
  Decode(In, r);  // a block cut short shows what it has
  // Runs on whatever was decoded, whole or cut short, so that no text leaves here in the code
  // page.
  ConvertTexts(r, CodePageToUTF8);
  return r;
}

}  // namespace

// Returns whether the subtype is known, not whether anything was reported: it is true also with no
// callback set or with a spoiled background block.
bool TICQClient::ReportUserBlock(Word Subtype, const std::string& Who, TWireReader& In) {
  switch (Subtype) {
    case REPLY_GENERAL: {
      auto g = DecodeBlock<TMetaGeneral>(In);
      if (OnUserGeneralInfo)
        OnUserGeneralInfo(this, Who, g.Nick, g.First, g.Last, g.Email, g.City, g.State, g.Phone,
                          g.Fax, g.Street, g.Cellular, g.Zip, CountryName(g.Country), g.TimeZone,
                          g.PublishEmail);
      return true;
    }
    case REPLY_WORK: {
      auto w = DecodeBlock<TMetaWork>(In);
      if (OnUserWorkInfo)
        OnUserWorkInfo(this, Who, w.City, w.State, w.Phone, w.Fax, w.Address, w.Zip,
                       CountryName(w.Country), w.Company, w.Department, w.Position,
                       OccupationName(w.Occupation), w.HomePage);
      return true;
    }
    case REPLY_MORE: {
      auto m = DecodeBlock<TMetaMore>(In);
      if (OnUserInfoMore)
        OnUserInfoMore(this, Who, m.Age, m.Gender, m.HomePage, m.BirthYear, m.BirthMonth,
                       m.BirthDay, LanguageName(m.Language1), LanguageName(m.Language2),
                       LanguageName(m.Language3));
      return true;
    }
    case REPLY_ABOUT: {
      auto a = DecodeBlock<TMetaAbout>(In);
      if (OnUserInfoAbout) OnUserInfoAbout(this, Who, a.About);
      return true;
    }
    case REPLY_EMAILS: {
      auto e = DecodeBlock<TMetaEmails>(In);
      TStringList emails;
      // Just the addresses are passed on, in the order they came.
      for (const TMetaEmail& m : e.Items) emails.Add(m.Address);
      if (OnUserInfoMoreEmails) OnUserInfoMoreEmails(this, Who, std::move(emails));
      return true;
    }
    case REPLY_INTERESTS: {
      auto i = DecodeBlock<TMetaInterests>(In);
      if (OnUserInfoInterests) OnUserInfoInterests(this, Who, NamedEntries(i.Items, InterestName));
      return true;
    }
    case REPLY_BACKGROUND: {
      // Decoded here and not by DecodeBlock, which drops the result. False with In.Bad set means
      // the data ran out; false with it clear means an entry was refused.
      TMetaBackground b;
      // An entry with a code of no table spoils the block; one that is merely short is shown.
      if (!Decode(In, b) && !In.Bad) return true;
      ConvertTexts(b, CodePageToUTF8);
      if (OnUserInfoBackground)
        OnUserInfoBackground(this, Who, NamedEntries(b.Pasts, PastName),
                             NamedEntries(b.Affiliations, AffiliationName));
      return true;
    }
    default:
      return false;
  }
}

void TICQClient::ReportFound(Word Subtype, bool Ok, TWireReader& In) {
  // A failed search has no block to decode.
  if (!Ok) {
    if (OnUserNotFound) OnUserNotFound(this);
    return;
  }
  // A random find carries nothing but the UIN. The names go out empty, status, gender and age as
  // 0, and the entry is marked as the last one.
  if (Subtype == REPLY_RANDOM) {
    std::string found = UINToText(In.LE32());
    if (OnUserFound) OnUserFound(this, found, "", "", "", "", 0, 0, 0, true, false);
    return;
  }
  // A search gives one reply for each user; the subtype REPLY_FOUND_LAST becomes the flag that
  // tells the callback the list is complete.
  auto r = DecodeBlock<TSearchResult>(In);
  if (OnUserFound)
    OnUserFound(this, UINToText(r.UIN), r.Nick, r.First, r.Last, r.Email, r.Status, r.Gender, r.Age,
                Subtype == REPLY_FOUND_LAST, r.AuthRequired);
}

void TICQClient::HandleRegistrationRefused() {
  if (OnNewUINRefused) OnNewUINRefused(this);
}

void TICQClient::HandleNewUIN(TRawPacket& Pkt) {
  if (ReadBE(Pkt, 2) != 1) return;
  // The new number lies at a fixed place behind these bytes and is little-endian, unlike the type
  // before it.
  Skip(Pkt, 44);
  std::string uin = UINToText(ReadLE(Pkt, 4));
  if (OnNewUINRegistered) OnNewUINRegistered(this, uin);
}

}  // namespace zv
