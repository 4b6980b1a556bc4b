#pragma once

// The directory's records, each written and read in one place: what a client sends to change its
// own entry and what the directory answers about any entry carry the same blocks. Encode gives a
// block's bytes (little-endian words, textZ texts); Decode reads one back and is false when the
// bytes ran out or a value is out of range (what was read before stays). Texts are bytes as they
// travel; ConvertTexts turns every text of a record from one code page to another.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/Wire.h"

namespace zv {

// Subtypes of the directory's answers (meta reply 0x07DA).
enum : std::uint16_t {
  REPLY_SMS_REFUSED = 0x0001,
  REPLY_SET_GENERAL_DONE = 0x0064,
  REPLY_SET_MORE_DONE = 0x0078,
  REPLY_SET_ABOUT_DONE = 0x0082,
  REPLY_SMS_DONE = 0x0096,
  REPLY_SET_AUTH_DONE = 0x00A0,
  REPLY_SET_PASSWORD_DONE = 0x00AA,
  REPLY_UNREGISTER_DONE = 0x00B4,
  REPLY_GENERAL = 0x00C8,
  REPLY_WORK = 0x00D2,
  REPLY_MORE = 0x00DC,
  REPLY_ABOUT = 0x00E6,
  REPLY_EMAILS = 0x00EB,
  REPLY_INTERESTS = 0x00F0,
  REPLY_BACKGROUND = 0x00FA,
  REPLY_SHORT = 0x0104,
  REPLY_FOUND = 0x01A4,
  REPLY_FOUND_LAST = 0x01AE,
  REPLY_RANDOM = 0x0366,
};

// Result bytes of a directory answer.
enum : std::uint8_t {
  META_SUCCESS = 0x0A,
  META_BAD_PASSWORD = 0x14,
  META_FAILURE = 0x32,
};

struct TMetaGeneral {
  std::string Nick, First, Last, Email, City, State, Phone, Fax, Street, Cellular, Zip;
  std::uint16_t Country = 0;
  std::uint8_t TimeZone = 0;
  bool PublishEmail = false;
  bool operator==(const TMetaGeneral&) const = default;
};

struct TMetaMore {
  std::uint16_t Age = 0;
  std::uint8_t Gender = 0;  // 1 female, 2 male
  std::string HomePage;
  std::uint16_t BirthYear = 0;
  std::uint8_t BirthMonth = 0, BirthDay = 0;
  std::uint8_t Language1 = 0, Language2 = 0, Language3 = 0;
  bool operator==(const TMetaMore&) const = default;
};

struct TMetaWork {
  std::string City, State, Phone, Fax, Address, Zip;
  std::uint16_t Country = 0;
  std::string Company, Department, Position;
  std::uint16_t Occupation = 0;
  std::string HomePage;
  bool operator==(const TMetaWork&) const = default;
};

struct TMetaAbout {
  std::string About;
  bool operator==(const TMetaAbout&) const = default;
};

struct TMetaEmail {
  std::uint8_t Hide = 0;  // the owner's flag before each address
  std::string Address;
  bool operator==(const TMetaEmail&) const = default;
};
struct TMetaEmails {
  std::vector<TMetaEmail> Items;
  bool operator==(const TMetaEmails&) const = default;
};

// A code of one of the directory's tables (interest, past, affiliation) and its keywords.
struct TCodedText {
  std::uint16_t Code = 0;
  std::string Text;
  bool operator==(const TCodedText&) const = default;
};
struct TMetaInterests {
  std::vector<TCodedText> Items;
  bool operator==(const TMetaInterests&) const = default;
};
// Codes from 0x1FFF on are no entry of the tables: a block with one does not decode.
struct TMetaBackground {
  std::vector<TCodedText> Pasts, Affiliations;
  bool operator==(const TMetaBackground&) const = default;
};

// One user a search found: its block is preceded by its length word.
struct TSearchResult {
  std::uint32_t UIN = 0;
  std::string Nick, First, Last, Email;
  bool AuthRequired = false;  // on the wire: 0 when required
  std::uint16_t Status = 0;   // 1 when shown online
  std::uint8_t Gender = 0, Age = 0;
  bool operator==(const TSearchResult&) const = default;
};

struct TShortInfo {
  std::string Nick, First, Last, Email;
  bool AuthRequired = false;  // on the wire: 1 when not required
  bool operator==(const TShortInfo&) const = default;
};

std::string Encode(const TMetaGeneral& R);
std::string Encode(const TMetaMore& R);
std::string Encode(const TMetaWork& R);
std::string Encode(const TMetaAbout& R);
std::string Encode(const TMetaEmails& R);
std::string Encode(const TMetaInterests& R);
std::string Encode(const TMetaBackground& R);
std::string Encode(const TSearchResult& R);
std::string Encode(const TShortInfo& R);

bool Decode(TWireReader& In, TMetaGeneral& R);
bool Decode(TWireReader& In, TMetaMore& R);
bool Decode(TWireReader& In, TMetaWork& R);
bool Decode(TWireReader& In, TMetaAbout& R);
bool Decode(TWireReader& In, TMetaEmails& R);
bool Decode(TWireReader& In, TMetaInterests& R);
bool Decode(TWireReader& In, TMetaBackground& R);
bool Decode(TWireReader& In, TSearchResult& R);
bool Decode(TWireReader& In, TShortInfo& R);

template <class T>
bool Decode(std::string_view Data, T& R) {
  TWireReader in(Data);
  return Decode(in, R);
}

// Every text of the record through Convert (the code page of the wire to the program's, or back).
using TTextConverter = std::string (*)(std::string_view);
void ConvertTexts(TMetaGeneral& R, TTextConverter Convert);
void ConvertTexts(TMetaMore& R, TTextConverter Convert);
void ConvertTexts(TMetaWork& R, TTextConverter Convert);
void ConvertTexts(TMetaAbout& R, TTextConverter Convert);
void ConvertTexts(TMetaEmails& R, TTextConverter Convert);
void ConvertTexts(TMetaInterests& R, TTextConverter Convert);
void ConvertTexts(TMetaBackground& R, TTextConverter Convert);
void ConvertTexts(TSearchResult& R, TTextConverter Convert);
void ConvertTexts(TShortInfo& R, TTextConverter Convert);

// The fields of the directory's answers as the program shows them, and the one name each goes
// by in the event printer, the information windows and the own-details form.
enum class TInfoField {
  // general
  Nick,
  First,
  Last,
  Email,
  City,
  State,
  Phone,
  Fax,
  Street,
  Cellular,
  Zip,
  Country,
  TimeZone,
  PublishEmail,
  // work
  WorkCity,
  WorkState,
  WorkPhone,
  WorkFax,
  WorkAddress,
  WorkZip,
  WorkCountry,
  WorkCompany,
  WorkDepartment,
  WorkPosition,
  WorkOccupation,
  WorkHomePage,
  // more
  Age,
  Gender,
  HomePage,
  BirthYear,
  BirthMonth,
  BirthDay,
  Lang1,
  Lang2,
  Lang3,
  // about
  About,
  // short
  UserFound,
  AuthRequired,
};
const char* InfoFieldName(TInfoField Field);

}  // namespace zv
