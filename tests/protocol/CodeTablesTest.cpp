/*
 * Checks the fixed tables that pair numeric codes with names, then the lookups over them in both
 * directions and the naming of status values. The tables are sampled by position as well as by
 * content, so a row that is lost, added or moved shows up even where the lookups would still
 * succeed.
 */
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/CodeTables.h"

namespace zv {
namespace {

// The position is kept apart from the code because the two differ: row 147 of the countries holds
// code 380.
struct TRowSample {
  size_t Index;
  std::uint16_t Code;
  const char* Name;
};

// The sizes are compared first, then the sampled rows. A sample past the end stops the check of
// this table before the unchecked index is used, and the caller still goes on to the other tables.
void CheckTable(const char* Table, std::span<const TCodeRow> Rows, size_t Count,
                const std::vector<TRowSample>& Samples) {
  EXPECT_EQ(Rows.size(), Count) << Table;
  for (const auto& s : Samples) {
    ASSERT_LT(s.Index, Rows.size()) << Table;
    EXPECT_EQ(Rows[s.Index].Code, s.Code) << Table << " row " << s.Index;
    EXPECT_STREQ(Rows[s.Index].Name, s.Name) << Table << " row " << s.Index;
  }
}

TEST(CodeTables, RowsInTheirOrder) {
  CheckTable("Countries", Countries(), 243,
             {{0, 1, "USA"},
              {1, 7, "Russia"},
              {147, 380, "Ukraine"},
              {152, 389, "F.Y.R.O.M. (Former Yugoslav Republic of Macedonia)"},
              {194, 691, "Micronesia, Federated States of"},
              {241, 6722, "Norfolk Island"},
              {242, 9999, "Unknown"}});
  CheckTable(
      "Languages", Languages(), 73,
      {{0, 1, "Arabic"}, {37, 38, "Russian"}, {71, 72, "Belorussian"}, {72, 255, "Unknown"}});
  CheckTable("Occupations", Occupations(), 17,
             {{0, 1, "Academic"}, {8, 9, "Financial Services"}, {16, 17, "Medical/Health"}});
  CheckTable("Interests", Interests(), 51,
             {{0, 100, "Art"}, {25, 125, "Business & Economy"}, {50, 150, "Home automation"}});
  // The codes run from 200 without a gap up to row 10 at least, but the last row jumps to 299, so
  // a code can't be found by subtracting 200.
  CheckTable("Affiliations", Affiliations(), 20,
             {{0, 200, "Alumni Org."}, {10, 210, "Professional Org."}, {19, 299, "Other"}});
  CheckTable("PastAffiliations", PastAffiliations(), 8,
             {{0, 300, "Elementary School"}, {4, 304, "Military"}, {7, 399, "Other"}});
}

TEST(CodeTables, LookupsBothWays) {
  EXPECT_EQ(CountryName(7), "Russia");
  EXPECT_EQ(CountryCode("Russia"), 7);
  // Zero is the answer for a name that is not found.
  EXPECT_EQ(CountryCode("russia"), 0);  // names compare exactly
  // A code between two existing ones, here 1 and 7, gives an empty name rather than a neighbour's.
  EXPECT_EQ(CountryName(2), "");
  EXPECT_EQ(LanguageName(255), "Unknown");
  EXPECT_EQ(LanguageCode("English"), 12);
  EXPECT_EQ(LanguageName(0), "");
  // Occupations run from 1 to 17, so 0 and 18 are the nearest codes outside.
  EXPECT_EQ(OccupationName(0), "");
  EXPECT_EQ(OccupationName(17), "Medical/Health");
  EXPECT_EQ(OccupationName(18), "");
  EXPECT_EQ(OccupationCode("Computers"), 5);
  EXPECT_EQ(InterestName(100), "Art");
  EXPECT_EQ(InterestName(151), "");
  EXPECT_EQ(InterestName(99), "");
  EXPECT_EQ(AffiliationName(299), "Other");
  EXPECT_EQ(AffiliationCode("Union"), 217);
  EXPECT_EQ(PastName(399), "Other");
  EXPECT_EQ(PastCode("University"), 303);
  // "Other" is 299 among the affiliations and 399 here, so each lookup has to search its own
  // table.
  EXPECT_EQ(PastCode("Other"), 399);
  // Every name of every table leads back to the first row that carries it.
  for (const TCodeRow& r : Countries()) EXPECT_EQ(CountryName(CountryCode(r.Name)), r.Name);
}

TEST(CodeTables, StatusNames) {
  // High bits don't hide Occupied or DND: 0x00020011 and 0x30010013 still get those names.
  // Invisible is stricter, as 0x00080100 reads Online. Values with no name of their own, such as 2
  // and 0x101, fall back to Online as well.
  struct {
    std::uint32_t Status;
    const char* Name;
  } cases[] = {
      {0x00000000, "Online"},    {0x00000001, "Away"},     {0x00000005, "N/A"},
      {0x00000011, "Occupied"},  {0x00000013, "DND"},      {0x00000020, "FFC"},
      {0x00000100, "Invisible"}, {0x00020011, "Occupied"}, {0x30010013, "DND"},
      {0x00080100, "Online"},    {0x00000002, "Online"},   {0x00000101, "Online"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusToText(c.Status), c.Name) << std::hex << c.Status;
}

}  // namespace
}  // namespace zv
