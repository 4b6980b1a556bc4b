/*
 * Runs TStorage against real SQLite files in a temporary directory that each test gets for itself.
 * Besides calling the store's own methods, several tests close it and open the same path again, so
 * that what they check comes from disk. Others go round the store, with a raw sqlite3 handle or
 * plain file reads, to plant a row, ask for a query plan or search the bytes written. Such reads
 * take in the write-ahead log next to the database, since a recent change may still be only there.
 */
#include <sodium.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "server/Storage.h"

namespace zv::server {
namespace {

class StorageTest : public ::testing::Test {
 protected:
  StorageTest() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal. The directory it makes has mode 0700.
    char pattern[] = "/tmp/zorvik-storage-XXXXXX";
    Dir = mkdtemp(pattern);
  }
  // Runs after the test body has ended, so a TStorage local to the body has closed its files by
  // then.
  ~StorageTest() override { std::filesystem::remove_all(Dir); }
  std::string Path() const { return Dir + "/db"; }
  std::string Dir;
};

TEST_F(StorageTest, PasswordsAreCheckedWithoutBeingKept) {
  TStorage s(Path());
  ASSERT_TRUE(s.AddUser(123456, "секрет", "Nick"));
  EXPECT_FALSE(s.AddUser(123456, "other", ""));  // taken
  EXPECT_TRUE(s.CheckPassword(123456, "секрет"));
  // A trailing space makes it another password: nothing is trimmed. The unknown number on the next
  // line gets the same plain false as a wrong password.
  EXPECT_FALSE(s.CheckPassword(123456, "секрет "));
  EXPECT_FALSE(s.CheckPassword(654321, "секрет"));
  // The MD5 sign-on: MD5(key, MD5(password), the fixed text).
  const std::string key = "1234567890";
  EXPECT_TRUE(
      s.CheckMD5Login(123456, key, MD5(key + MD5("секрет") + "AOL Instant Messenger (SM)")));
  EXPECT_FALSE(
      s.CheckMD5Login(123456, key, MD5(key + MD5("wrong") + "AOL Instant Messenger (SM)")));
  // Five bytes where an MD5 digest has 16: an answer of the wrong length is refused like a wrong
  // one.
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
  // The store is still open, so its last writes may be in the log. The log may also be absent,
  // hence a condition here and not an assertion.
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
  // The data is type 0x0131, length 3, then the name: 2 + 2 + 3 = 7 bytes. The length is passed
  // because of the zero byte inside, and the literal is split because "B" is a hex digit and would
  // be read as part of \x03.
  TListItem bob{"222", 5, 11, 0,
                std::string("\x01\x31\x00\x03"
                            "Bob",
                            7)};
  // The steps share one database and run in order, each resting on those before it. Code 0 is
  // success, 3 an item that is already there, 2 one that is not found.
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
  // The contact was deleted by the steps above and is put back, so that the reverse look-up has an
  // owner to find: item name "222" leads from number 222 to user 1.
  ASSERT_EQ(s.AddItem(1, bob), 0);
  EXPECT_EQ(s.ListedBy(222), (std::vector<std::uint32_t>{1}));
}

TEST_F(StorageTest, EverythingSurvivesReopeningAndDeletingCascades) {
  {
    TStorage s(Path());
    ASSERT_TRUE(s.AddUser(7, "pw", "Семь"));
    ASSERT_EQ(s.StoreOffline(7, TOfflineMessage{8, 1700000000, 1, "Привет"}), TStoreResult::Stored);
    // The byte 0xFE occurs in no valid UTF-8, so the store has to accept text that is not UTF-8.
    // After reopening, this message is checked by its type word.
    ASSERT_EQ(s.StoreOffline(7, TOfflineMessage{9, 1700000001, 4, "d\xFEu"}), TStoreResult::Stored);
    TUserRecord u = *s.User(7);
    u.General.City = "Москва";
    u.AuthRequired = true;
    ASSERT_TRUE(s.SaveUser(u));
    // Numbers given out by registration start at 100000, whatever lower ones AddUser has put in:
    // user 7 exists already.
    EXPECT_EQ(s.RegisterUser("x"), 100000u);
    EXPECT_EQ(s.RegisterUser("y"), 100001u);
  }
  TStorage s(Path());
  auto offline = s.Offline(7);
  ASSERT_EQ(offline.size(), 2u);
  EXPECT_EQ(offline[0].Text, "Привет");
  EXPECT_EQ(offline[1].TypeWord, 4);
  EXPECT_EQ(s.User(7)->General.City, "Москва");
  EXPECT_TRUE(s.User(7)->AuthRequired);
  EXPECT_EQ(s.User(7)->General.Nick, "Семь");
  s.DeleteOffline(7);
  EXPECT_TRUE(s.Offline(7).empty());
  // The queue was emptied just above; a new message gives the account's removal something to take
  // along.
  ASSERT_EQ(s.StoreOffline(7, TOfflineMessage{8, 1, 1, "again"}), TStoreResult::Stored);
  EXPECT_TRUE(s.DeleteUser(7));
  EXPECT_TRUE(s.Offline(7).empty());  // gone with the account
  EXPECT_FALSE(s.DeleteUser(7));
  // The two registered users are still there, so this shows that a search without criteria finds
  // nobody, not everybody.
  EXPECT_EQ(s.Search("", "", "", "", 10).size(), 0u);
}

// The directory's look-ups: ASCII case ignored, every criterion given must match, e-mail
// addresses found only where published, through the indexes (a plan without a scan).
TEST_F(StorageTest, SearchesMatchCriteriaThroughTheIndexes) {
  {
    TStorage s(Path());
    struct {
      std::uint32_t UIN;
      const char *Nick, *First, *Mail;
      bool Publish;
    } users[] = {{10, "Anna", "Anna", "anna@x.test", true},
                 {11, "anna", "Maria", "anna2@x.test", false},
                 {12, "Boris", "Anna", "boris@x.test", false}};
    for (const auto& u : users) {
      ASSERT_TRUE(s.AddUser(u.UIN, "pw", u.Nick));
      TUserRecord r = *s.User(u.UIN);
      r.General.First = u.First;
      r.General.Email = u.Mail;
      r.General.PublishEmail = u.Publish;
      ASSERT_TRUE(s.SaveUser(r));
    }
    // Search takes first name, last name, nick, e-mail and a limit; the last name stays empty
    // here. The results are compared as they come, so their order counts too.
    auto uins = [&](const std::string& First, const std::string& Nick, const std::string& Mail) {
      std::vector<std::uint32_t> out;
      for (const auto& u : s.Search(First, "", Nick, Mail, 10)) out.push_back(u.UIN);
      return out;
    };
    EXPECT_EQ(uins("", "ANNA", ""), (std::vector<std::uint32_t>{10, 11}));
    EXPECT_EQ(uins("anna", "", ""), (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(uins("anna", "anna", ""), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(uins("", "", "Anna@X.test"), (std::vector<std::uint32_t>{10}));
    EXPECT_TRUE(uins("", "", "anna2@x.test").empty());  // not published
    EXPECT_EQ(s.Search("", "", "", "", 10).size(), 0u);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  // SQLite uses an index on an expression only when the query has the same expression, so
  // lower(column) here must stay as the indexes have it. Column 3 of the plan's rows is the
  // readable detail.
  for (const char* column : {"nick", "first", "last", "email"}) {
    std::string sql =
        std::string("EXPLAIN QUERY PLAN SELECT uin FROM users WHERE lower(") + column + ") = 'x'";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW)
      plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << column << ": " << plan;
  }
  sqlite3_close(db);
}

// Gives the permission bits alone, or -1 when stat fails, so a missing file cannot pass for one
// with mode 0600.
int Mode(const std::string& Path) {
  struct stat st {};
  return stat(Path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

const char* const AIM = "AOL Instant Messenger (SM)";

// The database, its journals and the key are their owner's alone, whatever the umask, and
// files left readable by an older version are made private.
TEST_F(StorageTest, FilesAreTheOwnersAlone) {
  // Under this mask an ordinary new file would be readable by all. It is set for the whole
  // process, so the old one is put back below.
  mode_t old = umask(022);
  {
    TStorage s(Dir + "/zorvik-server.db");
    ASSERT_TRUE(s.AddUser(1, "pw", ""));
    // Checked while the store is open: SQLite removes the -wal and -shm files when the last
    // connection closes cleanly.
    for (const char* f : {"/zorvik-server.db", "/zorvik-server.db-wal", "/zorvik-server.db-shm",
                          "/zorvik-server.key"})
      EXPECT_EQ(Mode(Dir + f), 0600) << f;
  }
  chmod((Dir + "/zorvik-server.db").c_str(), 0644);
  chmod((Dir + "/zorvik-server.key").c_str(), 0644);
  { TStorage again(Dir + "/zorvik-server.db"); }
  umask(old);
  EXPECT_EQ(Mode(Dir + "/zorvik-server.db"), 0600);
  EXPECT_EQ(Mode(Dir + "/zorvik-server.key"), 0600);
  chmod(Dir.c_str(), 0777);
  EXPECT_THROW(CheckDataDir(Dir), TStorageError);
  chmod(Dir.c_str(), 0700);
  EXPECT_NO_THROW(CheckDataDir(Dir));
}

// The MD5 of a password is kept sealed under the key: a copy of the database alone signs
// nobody on, and digests kept plain by an older version are sealed when it is opened.
TEST_F(StorageTest, TheStoredDigestIsUselessWithoutTheKey) {
  // This is the challenge of the sign-on, not the key that seals the digests; that one is in
  // zorvik-server.key.
  const std::string key = "1234567890";
  auto login = [&](TStorage& S, const char* Password) {
    return S.CheckMD5Login(7, key, MD5(key + MD5(Password) + AIM));
  };
  {
    TStorage s(Dir + "/zorvik-server.db");
    ASSERT_TRUE(s.AddUser(7, "pw", ""));
    ASSERT_TRUE(s.AddUser(8, "other", ""));
    EXPECT_TRUE(login(s, "pw"));
  }
  // With Dir as the second argument the new directory takes over its permissions. The database is
  // copied after the store has closed and its log has been merged, so the one file is complete.
  std::filesystem::create_directory(Dir + "/copy", Dir);
  std::filesystem::copy_file(Dir + "/zorvik-server.db", Dir + "/copy/zorvik-server.db");
  {
    TStorage copy(Dir + "/copy/zorvik-server.db");  // a key of its own: not the right one
    EXPECT_FALSE(login(copy, "pw"));
  }
  // As an older version left it: the digest of user 7 plain.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((Dir + "/zorvik-server.db").c_str(), &db), SQLITE_OK);
    std::string digest = MD5("pw");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE users SET pw_md5 = ? WHERE uin = 7", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, digest.data(), 16, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  // Opening alone has to seal the planted digest; the sign-on must still work afterwards. The
  // files are then searched whole, so a plain copy left in a freed page would be found too.
  TStorage s(Dir + "/zorvik-server.db");
  EXPECT_TRUE(login(s, "pw"));
  std::string raw;
  for (const char* f : {"/zorvik-server.db", "/zorvik-server.db-wal"}) {
    std::ifstream in(Dir + f, std::ios::binary);
    raw.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(raw.find(MD5("pw")), std::string::npos);
  EXPECT_EQ(raw.find(MD5("other")), std::string::npos);
}

// A hash made with the weaker parameters of before is recognised, and replaced by a new one.
TEST_F(StorageTest, OldHashesAreRecognised) {
  TStorage s(Path());
  ASSERT_TRUE(s.AddUser(7, "pw", ""));
  EXPECT_FALSE(s.NeedsRehash(7));
  char weak[crypto_pwhash_STRBYTES];
  // The resulting string carries its salt and cost parameters (here 8 MiB of memory), so it can be
  // verified without other settings and its weakness can be read from it.
  ASSERT_EQ(crypto_pwhash_str(weak, "pw", 2, crypto_pwhash_OPSLIMIT_INTERACTIVE, 8u << 20), 0);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    std::string sql = std::string("UPDATE users SET pw_hash = '") + weak + "' WHERE uin = 7";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_TRUE(s.CheckPassword(7, "pw"));
  // Still true after the successful check above: CheckPassword does not replace the hash itself,
  // SetPassword does.
  EXPECT_TRUE(s.NeedsRehash(7));
  ASSERT_TRUE(s.SetPassword(7, "pw"));
  EXPECT_FALSE(s.NeedsRehash(7));
}

// Registration never hands out the number of an account that was removed: other users' lists
// may still hold it.
TEST_F(StorageTest, NumbersOfRemovedAccountsAreNeverHandedOutAgain) {
  TStorage s(Path());
  EXPECT_EQ(s.RegisterUser("a"), 100000u);
  EXPECT_EQ(s.RegisterUser("b"), 100001u);
  ASSERT_TRUE(s.DeleteUser(100001));
  EXPECT_EQ(s.RegisterUser("c"), 100002u);
  ASSERT_TRUE(s.DeleteUser(100002));
  ASSERT_TRUE(s.DeleteUser(100000));
  // No registered account is left at this point, so the next number cannot come from the highest
  // one in use; it has to be remembered apart from the accounts.
  EXPECT_EQ(s.RegisterUser("d"), 100003u);
}

// The offline store: its bounds in all and per sender (count and bytes), and pages.
TEST_F(StorageTest, OfflineStoreBoundsAndPages) {
  TStorage s(Path());
  ASSERT_TRUE(s.AddUser(1, "pw", ""));
  // In order: 5 messages and 100 bytes in all, 3 messages and 40 bytes per sender.
  TOfflineLimits limits{5, 100, 3, 40};
  auto store = [&](std::uint32_t From, std::size_t Bytes) {
    return s.StoreOffline(1, TOfflineMessage{From, 0, 1, std::string(Bytes, 'm')}, limits);
  };
  // Refused messages count for nothing. Sender 2 holds 20 bytes, so 25 more would make 45 and are
  // refused, while 10 fit. Reaching a bound exactly is allowed: sender 3 fills its 40, and 70 + 30
  // makes the full 100.
  struct {
    const char* What;
    std::uint32_t From;
    std::size_t Bytes;
    TStoreResult Want;
  } steps[] = {
      {"first", 2, 10, TStoreResult::Stored},
      {"second", 2, 10, TStoreResult::Stored},
      {"past the sender's bytes", 2, 25, TStoreResult::Full},
      {"third", 2, 10, TStoreResult::Stored},
      {"past the sender's count", 2, 1, TStoreResult::Full},
      {"another sender", 3, 40, TStoreResult::Stored},
      {"past the bytes in all", 4, 31, TStoreResult::Full},
      {"fifth", 4, 30, TStoreResult::Stored},
      {"past the count in all", 5, 1, TStoreResult::Full},
  };
  for (const auto& st : steps) EXPECT_EQ(store(st.From, st.Bytes), st.Want) << st.What;
  auto page = s.Offline(1, 0, 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_LT(page[0].Id, page[1].Id);
  // The Id given is exclusive: the page starts after it, leaving 3 of the 5.
  EXPECT_EQ(s.Offline(1, page[1].Id).size(), 3u);
  EXPECT_EQ(s.Offline(1, 0, 10, 25).size(), 2u);  // 10 + 10 bytes, a third would pass 25
  // Otherwise a message larger than the limit would block a reader going page by page.
  EXPECT_EQ(s.Offline(1, 0, 10, 1).size(), 1u);   // never less than one
  // Deletes up to and including this Id, so a page can be dropped once it is delivered. Both
  // messages were sender 2's, which leaves it one and makes room for the store below.
  ASSERT_TRUE(s.DeleteOffline(1, page[1].Id));
  EXPECT_EQ(s.Offline(1).size(), 3u);
  EXPECT_EQ(store(2, 10), TStoreResult::Stored);  // room again
}

}  // namespace
}  // namespace zv::server
