/*
 * Packs directory records into bytes, unpacks them again, re-codes their texts and maps field
 * codes to names. Nothing in the bytes marks a field, so the Encode and the Decode for a type must
 * keep the same order and widths, and a change to one needs the same change in the other. Decode
 * reads straight through and tests the reader's Bad at the end; loops over counted entries also
 * stop on it. Neither direction touches the code page: ConvertTexts is a separate step, run after
 * Decode or before Encode.
 */
#include "protocol/Directory.h"

namespace zv {

namespace {

std::string Byte(unsigned V) { return std::string(1, static_cast<char>(V & 0xFF)); }

// Up to 255 entries of a counted list: a count byte and each entry.
template <class T, class F>
std::string CountedList(const std::vector<T>& Items, F EncodeOne) {
  // The count travels in one byte, so a longer list is cut: 300 items give the count 255 and the
  // first 255 entries, where the low byte of 300 would announce 44.
  std::size_t n = Items.size() < 255 ? Items.size() : 255;
  std::string out = Byte(static_cast<unsigned>(n));
  for (std::size_t i = 0; i < n; ++i) out += EncodeOne(Items[i]);
  return out;
}

std::string CodedList(const std::vector<TCodedText>& Items) {
  return CountedList(Items, [](const TCodedText& I) { return LE16(I.Code) + TextZ(I.Text); });
}

void Text(TWireReader& In, std::string& Out) { Out = In.TextZ(); }

// Replaces what Out held. With Bounded set, a code of 0x1FFF or more ends the read at once: the
// entries before it stay in Out, and this does not set In.Bad, so the caller has to look at the
// result.
bool ReadCoded(TWireReader& In, std::vector<TCodedText>& Out, bool Bounded) {
  Out.clear();
  unsigned count = In.U8();
  for (unsigned i = 0; i < count && !In.Bad; ++i) {
    TCodedText t;
    t.Code = In.LE16();
    if (Bounded && t.Code >= 0x1FFF) return false;
    Text(In, t.Text);
    // If the data runs out inside an entry, that entry is still added before the loop condition
    // sees Bad, so after a false result the last item may be incomplete.
    Out.push_back(std::move(t));
  }
  return !In.Bad;
}

// C reads a view of S and returns a new string, which replaces S only after the call, so the
// source does not change while it is being read.
void Convert(std::string& S, TTextConverter C) { S = C(S); }

}  // namespace

// ---- Encoding ----------------------------------------------------------------------------------

std::string Encode(const TMetaGeneral& R) {
  std::string out;
  // This list is in wire order. Swapping two names here but not in Decode would raise no error;
  // the texts would just land in the wrong fields.
  for (const std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email, &R.City, &R.State, &R.Phone,
                               &R.Fax, &R.Street, &R.Cellular, &R.Zip})
    out += TextZ(*s);
  return out + LE16(R.Country) + Byte(R.TimeZone) + Byte(R.PublishEmail ? 1 : 0);
}

std::string Encode(const TMetaMore& R) {
  return LE16(R.Age) + Byte(R.Gender) + TextZ(R.HomePage) + LE16(R.BirthYear) + Byte(R.BirthMonth) +
         Byte(R.BirthDay) + Byte(R.Language1) + Byte(R.Language2) + Byte(R.Language3);
}

std::string Encode(const TMetaWork& R) {
  std::string out;
  for (const std::string* s : {&R.City, &R.State, &R.Phone, &R.Fax, &R.Address, &R.Zip})
    out += TextZ(*s);
  // The country word sits between two runs of texts, hence the two loops.
  out += LE16(R.Country);
  for (const std::string* s : {&R.Company, &R.Department, &R.Position}) out += TextZ(*s);
  return out + LE16(R.Occupation) + TextZ(R.HomePage);
}

std::string Encode(const TMetaAbout& R) { return TextZ(R.About); }

std::string Encode(const TMetaEmails& R) {
  return CountedList(R.Items, [](const TMetaEmail& E) { return Byte(E.Hide) + TextZ(E.Address); });
}

std::string Encode(const TMetaInterests& R) { return CodedList(R.Items); }

std::string Encode(const TMetaBackground& R) {
  return CodedList(R.Pasts) + CodedList(R.Affiliations);
}

std::string Encode(const TSearchResult& R) {
  std::string body = LE32(R.UIN) + TextZ(R.Nick) + TextZ(R.First) + TextZ(R.Last) + TextZ(R.Email) +
                     Byte(R.AuthRequired ? 0 : 1) + LE16(R.Status) + Byte(R.Gender) + Byte(R.Age);
  // The length leaves out its own two bytes. It is measured on the texts as they stand, so they
  // must be converted before this call.
  return LE16(static_cast<unsigned>(body.size())) + body;
}

std::string Encode(const TShortInfo& R) {
  return TextZ(R.Nick) + TextZ(R.First) + TextZ(R.Last) + TextZ(R.Email) +
         Byte(R.AuthRequired ? 0 : 1);
}

// ---- Decoding ----------------------------------------------------------------------------------

bool Decode(TWireReader& In, TMetaGeneral& R) {
  for (std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email, &R.City, &R.State, &R.Phone, &R.Fax,
                         &R.Street, &R.Cellular, &R.Zip})
    Text(In, *s);
  R.Country = In.LE16();
  R.TimeZone = In.U8();
  R.PublishEmail = In.U8() == 1;
  return !In.Bad;
}

bool Decode(TWireReader& In, TMetaMore& R) {
  R.Age = In.LE16();
  R.Gender = In.U8();
  Text(In, R.HomePage);
  R.BirthYear = In.LE16();
  R.BirthMonth = In.U8();
  R.BirthDay = In.U8();
  R.Language1 = In.U8();
  R.Language2 = In.U8();
  R.Language3 = In.U8();
  return !In.Bad;
}

bool Decode(TWireReader& In, TMetaWork& R) {
  for (std::string* s : {&R.City, &R.State, &R.Phone, &R.Fax, &R.Address, &R.Zip}) Text(In, *s);
  R.Country = In.LE16();
  for (std::string* s : {&R.Company, &R.Department, &R.Position}) Text(In, *s);
  R.Occupation = In.LE16();
  Text(In, R.HomePage);
  return !In.Bad;
}

bool Decode(TWireReader& In, TMetaAbout& R) {
  Text(In, R.About);
  return !In.Bad;
}

bool Decode(TWireReader& In, TMetaEmails& R) {
  // Cleared first so that addresses from an earlier use of R do not mix with the new ones.
  R.Items.clear();
  unsigned count = In.U8();
  for (unsigned i = 0; i < count && !In.Bad; ++i) {
    TMetaEmail e;
    e.Hide = In.U8();
    Text(In, e.Address);
    R.Items.push_back(std::move(e));
  }
  return !In.Bad;
}

bool Decode(TWireReader& In, TMetaInterests& R) { return ReadCoded(In, R.Items, false); }

bool Decode(TWireReader& In, TMetaBackground& R) {
  // When the first list fails, the second is not read at all and Affiliations keeps whatever it
  // held before the call.
  return ReadCoded(In, R.Pasts, true) && ReadCoded(In, R.Affiliations, true);
}

bool Decode(TWireReader& In, TSearchResult& R) {
  // The length is not compared with what follows: the fields alone decide where the record ends,
  // and bytes after Age stay in the reader.
  In.LE16();  // the block's length
  R.UIN = In.LE32();
  for (std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email}) Text(In, *s);
  R.AuthRequired = In.U8() == 0;
  R.Status = In.LE16();
  R.Gender = In.U8();
  R.Age = In.U8();
  return !In.Bad;
}

bool Decode(TWireReader& In, TShortInfo& R) {
  for (std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email}) Text(In, *s);
  // Any byte but 1 means required here, while a search result takes only 0 that way: a 2 gives
  // true here and false there. Encode writes only 0 or 1, on which both agree.
  R.AuthRequired = In.U8() != 1;
  return !In.Bad;
}

// ---- Code pages --------------------------------------------------------------------------------

void ConvertTexts(TMetaGeneral& R, TTextConverter C) {
  for (std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email, &R.City, &R.State, &R.Phone, &R.Fax,
                         &R.Street, &R.Cellular, &R.Zip})
    Convert(*s, C);
}
void ConvertTexts(TMetaMore& R, TTextConverter C) { Convert(R.HomePage, C); }
void ConvertTexts(TMetaWork& R, TTextConverter C) {
  // Order does not matter here, unlike in Encode and Decode, so the texts on both sides of the
  // country word share one list.
  for (std::string* s : {&R.City, &R.State, &R.Phone, &R.Fax, &R.Address, &R.Zip, &R.Company,
                         &R.Department, &R.Position, &R.HomePage})
    Convert(*s, C);
}
void ConvertTexts(TMetaAbout& R, TTextConverter C) { Convert(R.About, C); }
void ConvertTexts(TMetaEmails& R, TTextConverter C) {
  for (TMetaEmail& e : R.Items) Convert(e.Address, C);
}
void ConvertTexts(TMetaInterests& R, TTextConverter C) {
  for (TCodedText& t : R.Items) Convert(t.Text, C);
}
void ConvertTexts(TMetaBackground& R, TTextConverter C) {
  for (auto* list : {&R.Pasts, &R.Affiliations})
    for (TCodedText& t : *list) Convert(t.Text, C);
}
void ConvertTexts(TSearchResult& R, TTextConverter C) {
  for (std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email}) Convert(*s, C);
}
void ConvertTexts(TShortInfo& R, TTextConverter C) {
  for (std::string* s : {&R.Nick, &R.First, &R.Last, &R.Email}) Convert(*s, C);
}

const char* InfoFieldName(TInfoField Field) {
  static const char* const Names[] = {
      "NickName",    "FirstName",    "LastName", "Email",    "City",        "State",
      "Phone",       "Fax",          "Street",   "Cellular", "Zip",         "Country",
      "TimeZone",    "PublishEmail", "WCity",    "WState",   "WPhone",      "WFax",
      "FAddress",    "WZip",         "WCountry", "WCompany", "WDepartment", "WPosition",
      "WOccupation", "WHomePage",    "Age",      "Gender",   "HomePage",    "BirthYear",
      "BirthMonth",  "BirthDay",     "Lang1",    "Lang2",    "Lang3",       "About",
      "UserFound",   "AuthRequired"};
  // Catches a name added or left out, but not two names in the wrong order: the table must follow
  // the enum, as in WorkCity, value 14, which finds "WCity".
  static_assert(sizeof Names / sizeof *Names ==
                static_cast<std::size_t>(TInfoField::AuthRequired) + 1);
  return Names[static_cast<std::size_t>(Field)];
}

}  // namespace zv
