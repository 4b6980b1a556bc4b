#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/Storage.h"

namespace zv::server {
namespace {

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() {
    char pattern[] = "/tmp/zorvik-storage-XXXXXX";
    Dir = mkdtemp(pattern);
  }
  ~StorageTest() override { std::filesystem::remove_all(Dir); }
  std::string Path() const { return Dir + "/db"; }
  std::string Dir;
};

TEST_F(StorageTest, PasswordsAreCheckedWithoutBeingKept) {
  TStorage s(Path());
  ASSERT_TRUE(s.AddUser(123456, "секрет", "Nick"));
  EXPECT_FALSE(s.AddUser(123456, "other", ""));  // taken
  EXPECT_TRUE(s.CheckPassword(123456, "секрет"));
  EXPECT_FALSE(s.CheckPassword(123456, "секрет "));
  EXPECT_FALSE(s.CheckPassword(654321, "секрет"));
  // The MD5 sign-on: MD5(key, MD5(password), the fixed text).
  const std::string key = "1234567890";
  EXPECT_TRUE(
      s.CheckMD5Login(123456, key, MD5(key + MD5("секрет") + "AOL Instant Messenger (SM)")));
  EXPECT_FALSE(
      s.CheckMD5Login(123456, key, MD5(key + MD5("wrong") + "AOL Instant Messenger (SM)")));
  EXPECT_FALSE(s.CheckMD5Login(123456, key, "short"));
  ASSERT_TRUE(s.SetPassword(123456, "new"));
  EXPECT_TRUE(s.CheckPassword(123456, "new"));
  EXPECT_FALSE(s.CheckPassword(123456, "секрет"));
  // Neither the password nor its plain bytes are anywhere in the file.
  std::string raw;
  {
    FILE* f = std::fopen((Path()).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    std::fclose(f);
  }
  FILE* w = std::fopen((Path() + "-wal").c_str(), "rb");
  if (w) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, w)) > 0) raw.append(buf, n);
    std::fclose(w);
  }
  EXPECT_EQ(raw.find("секрет"), std::string::npos);
  EXPECT_EQ(raw.find("\"new\""), std::string::npos);
}

TEST_F(StorageTest, ListChangesGiveTheServiceCodes) {
  TStorage s(Path());
  ASSERT_TRUE(s.AddUser(1, "pw", ""));
  TListItem group{"Friends", 5, 0, 1, ""};
  TListItem bob{"222", 5, 11, 0,
                std::string("\x01\x31\x00\x03"
                            "Bob",
                            7)};
  struct {
    const char* What;
    int (TStorage::*Op)(std::uint32_t, const TListItem&);
    TListItem Item;
    int Code;
  } steps[] = {
      {"add group", &TStorage::AddItem, group, 0},
      {"add contact", &TStorage::AddItem, bob, 0},
      {"add it again", &TStorage::AddItem, bob, 3},
      {"update it", &TStorage::UpdateItem, bob, 0},
      {"update a missing one", &TStorage::UpdateItem, TListItem{"333", 5, 12, 0, ""}, 2},
      {"delete it", &TStorage::DeleteItem, bob, 0},
      {"delete it again", &TStorage::DeleteItem, bob, 2},
  };
  for (const auto& st : steps) EXPECT_EQ((s.*st.Op)(1, st.Item), st.Code) << st.What;
  auto items = s.Items(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, "Friends");
  EXPECT_GT(s.ListStamp(1), 0u);
  ASSERT_EQ(s.AddItem(1, bob), 0);
  EXPECT_EQ(s.ListedBy(222), (std::vector<std::uint32_t>{1}));
}

TEST_F(StorageTest, EverythingSurvivesReopeningAndDeletingCascades) {
  {
    TStorage s(Path());
    ASSERT_TRUE(s.AddUser(7, "pw", "Семь"));
    ASSERT_EQ(s.StoreOffline(7, TOfflineMessage{8, 1700000000, 1, "Привет"}), TStoreResult::Stored);
    ASSERT_EQ(s.StoreOffline(7, TOfflineMessage{9, 1700000001, 4, "d\xFEu"}), TStoreResult::Stored);
    TUserRecord u = *s.User(7);
    u.City = "Москва";
    u.AuthRequired = true;
    ASSERT_TRUE(s.SaveUser(u));
    EXPECT_EQ(s.RegisterUser("x"), 100000u);
    EXPECT_EQ(s.RegisterUser("y"), 100001u);
  }
  TStorage s(Path());
  auto offline = s.Offline(7);
  ASSERT_EQ(offline.size(), 2u);
  EXPECT_EQ(offline[0].Text, "Привет");
  EXPECT_EQ(offline[1].TypeWord, 4);
  EXPECT_EQ(s.User(7)->City, "Москва");
  EXPECT_TRUE(s.User(7)->AuthRequired);
  EXPECT_EQ(s.User(7)->Nick, "Семь");
  s.DeleteOffline(7);
  EXPECT_TRUE(s.Offline(7).empty());
  ASSERT_EQ(s.StoreOffline(7, TOfflineMessage{8, 1, 1, "again"}), TStoreResult::Stored);
  EXPECT_TRUE(s.DeleteUser(7));
  EXPECT_TRUE(s.Offline(7).empty());  // gone with the account
  EXPECT_FALSE(s.DeleteUser(7));
  EXPECT_EQ(s.Search("", "", "", "", 10).size(), 0u);
}

}  // namespace
}  // namespace zv::server
