#pragma once

// The directory's code tables (countries, languages, occupations, interests, affiliations, past
// affiliations) with their English names, in the order windows list them, and status names.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv {

struct TCodeRow {
  std::uint16_t Code;
  const char* Name;
};

std::span<const TCodeRow> Countries();
std::span<const TCodeRow> Languages();
std::span<const TCodeRow> Occupations();
std::span<const TCodeRow> Interests();
std::span<const TCodeRow> Affiliations();
std::span<const TCodeRow> PastAffiliations();

// Names are empty for an unknown code; codes are 0 for an unknown name (compared exactly).
std::string CountryName(std::uint16_t Code);
std::uint16_t CountryCode(std::string_view Name);
std::string LanguageName(std::uint8_t Code);
std::uint8_t LanguageCode(std::string_view Name);
std::string OccupationName(std::uint16_t Code);
std::uint16_t OccupationCode(std::string_view Name);
std::string InterestName(std::uint16_t Code);
std::string AffiliationName(std::uint16_t Code);
std::uint16_t AffiliationCode(std::string_view Name);
std::string PastName(std::uint16_t Code);
std::uint16_t PastCode(std::string_view Name);

// Status codes (low 16 bits of a status) and flags (high 16 bits).
enum : std::uint32_t {
  S_ONLINE = 0x0000,
  S_AWAY = 0x0001,
  S_NA = 0x0005,
  S_OCCUPIED = 0x0011,
  S_DND = 0x0013,
  S_FFC = 0x0020,
  S_INVISIBLE = 0x0100,
  // The application's value for a contact (or the user) that is offline: never sent.
  S_OFFLINE = 0x1000,
  S_BIRTHDAY = 0x00080000,
  // The bits of a status that name the status itself (away, occupied, invisible...), without
  // the flags that come with it.
  S_STATUS_BITS = S_AWAY | S_NA | S_OCCUPIED | S_DND | S_FFC | S_INVISIBLE,
};

// What waits unread from a contact (the contact store's ChatStatus): any mark but MARK_NONE
// shows the event image in the contact list.
enum : int {
  MARK_NONE = 0,
  MARK_MESSAGE = 1,
  MARK_URL = 3,
  MARK_AUTH_REPLY = 4,
  MARK_OFFLINE_MESSAGE = 5,
  MARK_OFFLINE_URL = 6,
  MARK_CONTACTS_REQUEST = 7,
  MARK_CONTACTS = 8,
};
constexpr bool IsPendingMark(int Mark) { return Mark >= MARK_MESSAGE && Mark <= MARK_CONTACTS; }

// Sort modes of the contact list (a stored setting); 0 and above: by that column.
enum : int {
  SORT_NONE = -3,
  SORT_STATUS = -2,
  SORT_CAPTION = -1,
};

// "Online", "Away", "N/A", "Occupied", "DND", "FFC" or "Invisible". The web-aware and
// show-IP style flags 0x00010000, 0x00020000, 0x10000000 and 0x20000000 are ignored; any other
// set bit outside the code makes the status "Online".
std::string StatusToText(std::uint32_t Status);

}  // namespace zv
