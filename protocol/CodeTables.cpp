/*
 * Keeps six constant tables that pair numeric codes with English names, translates between the
 * two, and turns a status number into its text. The lookup functions bind one table to one of
 * three helpers: NameOf scans for a code, CodeOf scans for a name, and NameByIndex computes the
 * row from the code. Which helper a table can use depends on whether its codes run without a gap,
 * so a new row may call for a change in the function that reads the table. Code 0 stands in no
 * table, which lets it mean that a name was not found.
 */
#include "protocol/CodeTables.h"

#include <iterator>

namespace zv {
namespace {

// Rows ascend by code but leave gaps (118 is followed by 120), so the name must be searched for
// and cannot be indexed. The codes are not plain dialling prefixes: Canada has 107, while 1
// belongs to the USA alone. Code 9999 is a real row named "Unknown", which differs from a code
// without a row: 9999 gives "Unknown", 2 gives an empty string.
const TCodeRow kCountries[] = {
    {1, "USA"}, {7, "Russia"}, {20, "Egypt"}, {27, "South Africa"}, {30, "Greece"},
    {31, "Netherlands"}, {32, "Belgium"}, {33, "France"}, {34, "Spain"}, {36, "Hungary"},
    {39, "Italy"}, {40, "Romania"}, {41, "Switzerland"}, {42, "Czech Republic"}, {43, "Austria"},
    {44, "United Kingdom"}, {45, "Denmark"}, {46, "Sweden"}, {47, "Norway"}, {48, "Poland"},
    {49, "Germany"}, {51, "Peru"}, {52, "Mexico"}, {53, "Cuba"}, {54, "Argentina"},
    {55, "Brazil"}, {56, "Chile"}, {57, "Colombia"}, {58, "Venezuela"}, {60, "Malaysia"},
    {61, "Australia"}, {62, "Indonesia"}, {63, "Philippines"}, {64, "New Zealand"},
    {65, "Singapore"}, {66, "Thailand"}, {81, "Japan"}, {82, "Korea (Republic of)"},
    {84, "Vietnam"}, {86, "China"}, {90, "Turkey"}, {91, "India"}, {92, "Pakistan"},
    {93, "Afghanistan"}, {94, "Sri Lanka"}, {95, "Myanmar"}, {98, "Iran"}, {101, "Anguilla"},
    {102, "Antigua"}, {103, "Bahamas"}, {104, "Barbados"}, {105, "Bermuda"},
    {106, "British Virgin Islands"}, {107, "Canada"}, {108, "Cayman Islands"}, {109, "Dominica"},
    {110, "Dominican Republic"}, {111, "Grenada"}, {112, "Jamaica"}, {113, "Montserrat"},
    {114, "Nevis"}, {115, "St. Kitts"}, {116, "St. Vincent and the Grenadines"},
    {117, "Trinidad and Tobago"}, {118, "Turks and Caicos Islands"}, {120, "Barbuda"},
    {121, "Puerto Rico"}, {122, "Saint Lucia"}, {123, "United States Virgin Islands"},
    {212, "Morocco"}, {213, "Algeria"}, {216, "Tunisia"}, {218, "Libya"}, {220, "Gambia"},
    {221, "Senegal Republic"}, {222, "Mauritania"}, {223, "Mali"}, {224, "Guinea"},
    {225, "Ivory Coast"}, {226, "Burkina Faso"}, {227, "Niger"}, {228, "Togo"}, {229, "Benin"},
    {230, "Mauritius"}, {231, "Liberia"}, {232, "Sierra Leone"}, {233, "Ghana"}, {234, "Nigeria"},
    {235, "Chad"}, {236, "Central African Republic"}, {237, "Cameroon"},
    {238, "Cape Verde Islands"}, {239, "Sao Tome and Principe"}, {240, "Equatorial Guinea"},
    {241, "Gabon"}, {242, "Congo"}, {243, "Dem. Rep. of the Congo"}, {244, "Angola"},
    {245, "Guinea-Bissau"}, {246, "Diego Garcia"}, {247, "Ascension Island"},
    {248, "Seychelle Islands"}, {249, "Sudan"}, {250, "Rwanda"}, {251, "Ethiopia"},
    {252, "Somalia"}, {253, "Djibouti"}, {254, "Kenya"}, {255, "Tanzania"}, {256, "Uganda"},
    {257, "Burundi"}, {258, "Mozambique"}, {260, "Zambia"}, {261, "Madagascar"},
    {262, "Reunion Island"}, {263, "Zimbabwe"}, {264, "Namibia"}, {265, "Malawi"},
    {266, "Lesotho"}, {267, "Botswana"}, {268, "Swaziland"}, {269, "Mayotte Island"},
    {290, "St. Helena"}, {291, "Eritrea"}, {297, "Aruba"}, {298, "Faeroe Islands"},
    {299, "Greenland"}, {350, "Gibraltar"}, {351, "Portugal"}, {352, "Luxembourg"},
    {353, "Ireland"}, {354, "Iceland"}, {355, "Albania"}, {356, "Malta"}, {357, "Cyprus"},
    {358, "Finland"}, {359, "Bulgaria"}, {370, "Lithuania"}, {371, "Latvia"}, {372, "Estonia"},
    {373, "Moldova"}, {374, "Armenia"}, {375, "Belarus"}, {376, "Andorra"}, {377, "Monaco"},
    {378, "San Marino"}, {379, "Vatican City"}, {380, "Ukraine"}, {381, "Yugoslavia"},
    {385, "Croatia"}, {386, "Slovenia"}, {387, "Bosnia and Herzegovina"},
    {389, "F.Y.R.O.M. (Former Yugoslav Republic of Macedonia)"}, {500, "Falkland Islands"},
    {501, "Belize"}, {502, "Guatemala"}, {503, "El Salvador"}, {504, "Honduras"},
    {505, "Nicaragua"}, {506, "Costa Rica"}, {507, "Panama"}, {508, "St. Pierre and Miquelon"},
    {509, "Haiti"}, {590, "Guadeloupe"}, {591, "Bolivia"}, {592, "Guyana"}, {593, "Ecuador"},
    {594, "French Guiana"}, {595, "Paraguay"}, {596, "Martinique"}, {597, "Suriname"},
    {598, "Uruguay"}, {599, "Netherlands Antilles"}, {670, "Saipan Island"}, {671, "Guam"},
    {672, "Christmas Island"}, {673, "Brunei"}, {674, "Nauru"}, {675, "Papua New Guinea"},
    {676, "Tonga"}, {677, "Solomon Islands"}, {678, "Vanuatu"}, {679, "Fiji Islands"},
    {680, "Palau"}, {681, "Wallis and Futuna Islands"}, {682, "Cook Islands"}, {683, "Niue"},
    {684, "American Samoa"}, {685, "Western Samoa"}, {686, "Kiribati Republic"},
    {687, "New Caledonia"}, {688, "Tuvalu"}, {689, "French Polynesia"}, {690, "Tokelau"},
    {691, "Micronesia, Federated States of"}, {692, "Marshall Islands"}, {705, "Kazakhstan"},
    {706, "Kyrgyz Republic"}, {708, "Tajikistan"}, {709, "Turkmenistan"}, {711, "Uzbekistan"},
    {800, "International Freephone Service"}, {850, "Korea (North)"}, {852, "Hong Kong"},
    {853, "Macau"}, {855, "Cambodia"}, {856, "Laos"}, {870, "INMARSAT"},
    {871, "INMARSAT (Atlantic-East)"}, {872, "INMARSAT (Pacific)"}, {873, "INMARSAT (Indian)"},
    {874, "INMARSAT (Atlantic-West)"}, {880, "Bangladesh"}, {886, "Taiwan, Republic of China"},
    {960, "Maldives"}, {961, "Lebanon"}, {962, "Jordan"}, {963, "Syria"}, {964, "Iraq"},
    {965, "Kuwait"}, {966, "Saudi Arabia"}, {967, "Yemen"}, {968, "Oman"},
    {971, "United Arab Emirates"}, {972, "Israel"}, {973, "Bahrain"}, {974, "Qatar"},
    {975, "Bhutan"}, {976, "Mongolia"}, {977, "Nepal"}, {994, "Azerbaijan"}, {995, "Georgia"},
    {2691, "Comoros"}, {4101, "Liechtenstein"}, {4201, "Slovak Republic"},
    {5399, "Guantanamo Bay"}, {5901, "French Antilles"}, {6101, "Cocos-Keeling Islands"},
    {6701, "Rota Island"}, {6702, "Tinian Island"}, {6721, "Australian Antarctic Territory"},
    {6722, "Norfolk Island"}, {9999, "Unknown"},
};

// Codes run from 1 to 72 and then jump to 255, so the last row is out of reach for NameByIndex:
// 255 would give index 254 in a table of 73 rows. Every code must fit in 8 bits, because
// LanguageName takes a byte and LanguageCode returns one.
const TCodeRow kLanguages[] = {
    {1, "Arabic"}, {2, "Bhojpuri"}, {3, "Bulgarian"}, {4, "Burmese"}, {5, "Cantonese"},
    {6, "Catalan"}, {7, "Chinese"}, {8, "Croatian"}, {9, "Czech"}, {10, "Danish"}, {11, "Dutch"},
    {12, "English"}, {13, "Esperanto"}, {14, "Estonian"}, {15, "Farci"}, {16, "Finnish"},
    {17, "French"}, {18, "Gaelic"}, {19, "German"}, {20, "Greek"}, {21, "Hebrew"}, {22, "Hindi"},
    {23, "Hungarian"}, {24, "Icelandic"}, {25, "Indonesian"}, {26, "Italian"}, {27, "Japanese"},
    {28, "Khmer"}, {29, "Korean"}, {30, "Lao"}, {31, "Latvian"}, {32, "Lithuanian"},
    {33, "Malay"}, {34, "Norwegian"}, {35, "Polish"}, {36, "Portuguese"}, {37, "Romanian"},
    {38, "Russian"}, {39, "Serbo-Croatian"}, {40, "Slovak"}, {41, "Slovenian"}, {42, "Somali"},
    {43, "Spanish"}, {44, "Swahili"}, {45, "Swedish"}, {46, "Tagalog"}, {47, "Tatar"},
    {48, "Thai"}, {49, "Turkish"}, {50, "Ukrainian"}, {51, "Urdu"}, {52, "Vietnamese"},
    {53, "Yiddish"}, {54, "Yoruba"}, {55, "Afrikaans"}, {56, "Bosnian"}, {57, "Persian"},
    {58, "Albanian"}, {59, "Armenian"}, {60, "Punjabi"}, {61, "Chamorro"}, {62, "Mongolian"},
    {63, "Mandarin"}, {64, "Taiwanese"}, {65, "Macedonian"}, {66, "Sindhi"}, {67, "Welsh"},
    {68, "Azerbaijani"}, {69, "Kurdish"}, {70, "Gujarati"}, {71, "Tamil"}, {72, "Belorussian"},
    {255, "Unknown"},
};

// OccupationName indexes this table directly, so the codes must stay consecutive and in order from
// 1 to 17. A row left out or put in between would shift the names of all codes after it without
// any error.
const TCodeRow kOccupations[] = {
    {1, "Academic"}, {2, "Administrative"}, {3, "Art/Entertainment"}, {4, "College Student"},
    {5, "Computers"}, {6, "Community & Social"}, {7, "Education"}, {8, "Engineering"},
    {9, "Financial Services"}, {10, "Government"}, {11, "High School Student"}, {12, "Home"},
    {13, "ICQ - Providing Help"}, {14, "Law"}, {15, "Managerial"}, {16, "Manufacturing"},
    {17, "Medical/Health"},
};

// Indexed directly as well: row i must hold code 100 + i, up to 150 in row 50. That is why "50's"
// with code 137 stays behind "80's" and must not be moved to where it would sort by decade.
const TCodeRow kInterests[] = {
    {100, "Art"}, {101, "Cars"}, {102, "Celebrity Fans"}, {103, "Collections"},
    {104, "Computers"}, {105, "Culture & Literature"}, {106, "Fitness"}, {107, "Games"},
    {108, "Hobbies"}, {109, "ICQ - Providing Help"}, {110, "Internet"}, {111, "Lifestyle"},
    {112, "Movies/TV"}, {113, "Music"}, {114, "Outdoor Activities"}, {115, "Parenting"},
    {116, "Pets/Animals"}, {117, "Religion"}, {118, "Science/Technology"}, {119, "Skills"},
    {120, "Sports"}, {121, "Web Design"}, {122, "Nature and Environment"}, {123, "News & Media"},
    {124, "Government"}, {125, "Business & Economy"}, {126, "Mystics"}, {127, "Travel"},
    {128, "Astronomy"}, {129, "Space"}, {130, "Clothing"}, {131, "Parties"}, {132, "Women"},
    {133, "Social science"}, {134, "60's"}, {135, "70's"}, {136, "80's"}, {137, "50's"},
    {138, "Finance and corporate"}, {139, "Entertainment"}, {140, "Consumer electronics"},
    {141, "Retail stores"}, {142, "Health and beauty"}, {143, "Media"},
    {144, "Household products"}, {145, "Mail order catalog"}, {146, "Business services"},
    {147, "Audio and visual"}, {148, "Sporting and athletic"}, {149, "Publishing"},
    {150, "Home automation"},
};

// The last row jumps from 218 to 299, so this table is searched rather than indexed.
const TCodeRow kAffiliations[] = {
    {200, "Alumni Org."}, {201, "Charity Org."}, {202, "Club/Social Org."},
    {203, "Community Org."}, {204, "Cultural Org."}, {205, "Fan Clubs"},
    {206, "Fraternity/Sorority"}, {207, "Hobbyists Org."}, {208, "International Org."},
    {209, "Nature and Environment Org."}, {210, "Professional Org."},
    {211, "Scientific/Technical Org."}, {212, "Self Improvement Group"},
    {213, "Spiritual/Religious Org."}, {214, "Sports Org."}, {215, "Support Org."},
    {216, "Trade and Business Org."}, {217, "Union"}, {218, "Volunteer Org."}, {299, "Other"},
};

// Searched too, because 399 follows 306. "Other" is also a name in kAffiliations, with code 299
// there, so a name identifies a code only together with its table.
const TCodeRow kPastAffiliations[] = {
    {300, "Elementary School"}, {301, "High School"}, {302, "College"}, {303, "University"},
    {304, "Military"}, {305, "Past Work Place"}, {306, "Past Organization"}, {399, "Other"},
};
// Walks the rows from the start and copies the name of the first one with this code. It needs
// neither order nor consecutive codes, so it works for any of the tables; if a code stood twice,
// the earlier row would win.
std::string NameOf(std::span<const TCodeRow> Table, std::uint16_t Code) {
  for (const TCodeRow& r : Table)
    if (r.Code == Code) return r.Name;
  // Empty rather than "Unknown", so that a caller can tell a missing code from the rows that bear
  // that name.
  return {};
}

// The reverse of NameOf. The comparison is exact, including case and blanks: "France" gives 33 in
// kCountries, "france" gives 0. Changing the spelling of a name in a table therefore also changes
// which text is recognised here.
std::uint16_t CodeOf(std::span<const TCodeRow> Table, std::string_view Name) {
  for (const TCodeRow& r : Table)
    if (Name == r.Name) return r.Code;
  // No row has code 0, so this result cannot be mistaken for a match.
  return 0;
}

// Tables whose codes run without a gap from their first row: indexed directly.
std::string NameByIndex(std::span<const TCodeRow> Table, std::uint16_t Code) {
  // The check against the first code must come before the subtraction below: a smaller code would
  // give a negative difference, which becomes a huge value in std::size_t. The check for an empty
  // table must come first, since front() needs a row.
  if (Table.empty() || Code < Table.front().Code) return {};
  // For interests the first code is 100, so code 134 gives index 34, the row "60's". For
  // occupations the first code is 1, so code 13 gives index 12.
  std::size_t i = Code - Table.front().Code;
  // A code past the last row gives an empty name, as NameOf does: occupation 18 gives index 17,
  // which is no longer below the 17 rows. The row's own Code is not compared, so the result is
  // right only while the table has no gap.
  return i < Table.size() ? Table[i].Name : std::string();
}

}  // namespace

// This and the next five functions hand out views of the tables themselves, not copies. The arrays
// live as long as the program, so a caller may keep the span and the name pointers in its rows.
// The span carries the row count; there is no end marker row.
std::span<const TCodeRow> Countries() { return kCountries; }
std::span<const TCodeRow> Languages() { return kLanguages; }
std::span<const TCodeRow> Occupations() { return kOccupations; }
std::span<const TCodeRow> Interests() { return kInterests; }
std::span<const TCodeRow> Affiliations() { return kAffiliations; }
std::span<const TCodeRow> PastAffiliations() { return kPastAffiliations; }

// The name functions return their own string, so a caller may change the result without touching
// the table.
std::string CountryName(std::uint16_t Code) { return NameOf(kCountries, Code); }
std::uint16_t CountryCode(std::string_view Name) { return CodeOf(kCountries, Name); }
std::string LanguageName(std::uint8_t Code) { return NameOf(kLanguages, Code); }
std::uint8_t LanguageCode(std::string_view Name) {
  // The cast loses nothing while all language codes are at most 255. A row with code 256 would
  // come out as 0, the value for an unknown name.
  return static_cast<std::uint8_t>(CodeOf(kLanguages, Name));
}
// Computed from the code, which relies on the unbroken codes of kOccupations. If a row with a
// distant code were added, this would have to use NameOf.
std::string OccupationName(std::uint16_t Code) { return NameByIndex(kOccupations, Code); }
std::uint16_t OccupationCode(std::string_view Name) { return CodeOf(kOccupations, Name); }
// Relies on the unbroken codes of kInterests in the same way.
std::string InterestName(std::uint16_t Code) { return NameByIndex(kInterests, Code); }
// Needs the search because of code 299; by index, that row would never be found.
std::string AffiliationName(std::uint16_t Code) { return NameOf(kAffiliations, Code); }
std::uint16_t AffiliationCode(std::string_view Name) { return CodeOf(kAffiliations, Name); }
std::string PastName(std::uint16_t Code) { return NameOf(kPastAffiliations, Code); }
// Looks only at the past affiliations, so "Other" gives 399 here and 299 in AffiliationCode.
std::uint16_t PastCode(std::string_view Name) { return CodeOf(kPastAffiliations, Name); }

// Clears the flags that may accompany a status, then compares what is left as a whole number. For
// example, 0x10020001 loses 0x10000000 and 0x00020000, leaving 0x0001, which is "Away".
std::string StatusToText(std::uint32_t Status) {
  Status &= ~(0x00010000u | 0x00020000u | 0x10000000u | 0x20000000u);
  // The codes share bits, so they cannot be tested bit by bit: S_DND (0x13) and S_OCCUPIED (0x11)
  // both contain the bit of S_AWAY (0x01). Only equality tells them apart.
  switch (Status) {
    case S_INVISIBLE:
      return "Invisible";
    case S_AWAY:
      return "Away";
    case S_NA:
      return "N/A";
    case S_OCCUPIED:
      return "Occupied";
    case S_DND:
      return "DND";
    case S_FFC:
      return "FFC";
    // Takes S_ONLINE, which is 0, and also any value that still carries a bit not cleared above
    // and equals none of the cases.
    default:
      return "Online";
  }
}

}  // namespace zv
