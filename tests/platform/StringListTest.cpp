/*
 * Checks a list of strings that also serves as a table of name=value rows and as multi-line text.
 * Tests that need rows start from a fresh Contact list, so no change leaks into the next.
 */
#include <gtest/gtest.h>

#include "platform/StringList.h"

namespace zv {
namespace {

TStringList Contact() {
  TStringList l;
  l.Add("UIN=123456");
  l.Add("Nick=Bob");
  l.Add("Status=away");
  return l;
}

TEST(StringList, NameValueLookupsIgnoreCase) {
  TStringList l = Contact();
  EXPECT_EQ(l.Values("nick"), "Bob");
  EXPECT_EQ(l.Values("Missing"), "");
  EXPECT_EQ(l.IndexOfName("STATUS"), 2);
  EXPECT_EQ(l.IndexOf("nick=bob"), 1);
  // IndexOf compares the whole row, so a name alone is not found.
  EXPECT_EQ(l.IndexOf("Nick"), -1);
  EXPECT_EQ(l.Names(0), "UIN");
  EXPECT_EQ(l.ValueFromIndex(0), "123456");
}

TEST(StringList, SetValueAddsReplacesAndDeletes) {
  TStringList l = Contact();
  l.SetValue("Nick", "Alice");
  l.SetValue("Group", "Friends");
  // An empty value removes the row. Nick was replaced in place and Group went to the end.
  l.SetValue("Status", "");
  EXPECT_EQ(l.Text(), "UIN=123456\r\nNick=Alice\r\nGroup=Friends\r\n");
}

TEST(StringList, ValueMayHoldEqualsSigns) {
  TStringList l;
  l.Add("Expr=a=b");
  EXPECT_EQ(l.Values("Expr"), "a=b");
}

TEST(StringList, DeleteOutOfRangeChangesNothing) {
  TStringList l = Contact();
  l.Delete(-1);
  l.Delete(3);
  l.Delete(0);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l[0], "Nick=Bob");
}

TEST(StringList, TextRoundTripsAndAcceptsEveryLineEnd) {
  TStringList l;
  l.SetText("a\r\nb\nc\rd");
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  TStringList again;
  // The closing line end must not turn into a fifth, empty row.
  again.SetText(l.Text());
  EXPECT_EQ(again, l);
  TStringList empty;
  empty.SetText("");
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.Text(), "");
}

}  // namespace
}  // namespace zv
