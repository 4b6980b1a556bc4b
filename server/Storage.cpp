#include "server/Storage.h"

#include <nettle/md5.h>
#include <sodium.h>
#include <sqlite3.h>

#include <cctype>
#include <ctime>

namespace zv::server {

namespace {

// Argon2id at a cost that keeps a sign-on in the order of milliseconds on a small machine.
constexpr unsigned long long HashOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr std::size_t HashMemory = 8u << 20;

const char* const AIMText = "AOL Instant Messenger (SM)";

std::string Lower(const std::string& S) {
  std::string out = S;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string HashPassword(const std::string& Password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, Password.data(), Password.size(), HashOps, HashMemory) != 0)
    throw TStorageError("out of memory while hashing a password");
  return out;
}

std::string MD5(const std::string& Bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, Bytes.size(), reinterpret_cast<const std::uint8_t*>(Bytes.data()));
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Binds, steps and resets one prepared statement.
class TStorage::TStatement {
 public:
  explicit TStatement(sqlite3_stmt* S) : Stmt(S) {}
  ~TStatement() {
    sqlite3_reset(Stmt);
    sqlite3_clear_bindings(Stmt);
  }
  TStatement& Int(std::int64_t V) {
    sqlite3_bind_int64(Stmt, ++Index, V);
    return *this;
  }
  TStatement& Blob(const std::string& V) {
    sqlite3_bind_blob(Stmt, ++Index, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Text(const std::string& V) {
    sqlite3_bind_text(Stmt, ++Index, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  bool Row() { return sqlite3_step(Stmt) == SQLITE_ROW; }
  bool Done() { return sqlite3_step(Stmt) == SQLITE_DONE; }
  std::int64_t GetInt(int Col) { return sqlite3_column_int64(Stmt, Col); }
  std::string GetBlob(int Col) {
    const void* p = sqlite3_column_blob(Stmt, Col);
    int n = sqlite3_column_bytes(Stmt, Col);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string();
  }

 private:
  sqlite3_stmt* Stmt;
  int Index = 0;
};

TStorage::TStorage(const std::string& Path) {
  if (sodium_init() < 0) throw TStorageError("libsodium cannot start");
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) {
    std::string e = Db ? sqlite3_errmsg(Db) : "out of memory";
    sqlite3_close(Db);
    Db = nullptr;
    throw TStorageError("cannot open " + Path + ": " + e);
  }
  sqlite3_busy_timeout(Db, 5000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=FULL");
  Exec("PRAGMA foreign_keys=ON");
  Exec(
      "CREATE TABLE IF NOT EXISTS users ("
      " uin INTEGER PRIMARY KEY, pw_hash TEXT NOT NULL, pw_md5 BLOB NOT NULL,"
      " nick BLOB, first BLOB, last BLOB, email BLOB, city BLOB, state BLOB, phone BLOB,"
      " fax BLOB, street BLOB, cellular BLOB, zip BLOB, country INTEGER, timezone INTEGER,"
      " publish_email INTEGER, age INTEGER, gender INTEGER, homepage BLOB, birth_year INTEGER,"
      " birth_month INTEGER, birth_day INTEGER, lang1 INTEGER, lang2 INTEGER, lang3 INTEGER,"
      " about BLOB, auth_required INTEGER, webaware INTEGER, list_stamp INTEGER)");
  Exec(
      "CREATE TABLE IF NOT EXISTS items ("
      " uin INTEGER NOT NULL REFERENCES users(uin) ON DELETE CASCADE, group_id INTEGER,"
      " item_id INTEGER, type INTEGER, name BLOB, tlvs BLOB, PRIMARY KEY (uin, group_id, "
      "item_id))");
  Exec("CREATE INDEX IF NOT EXISTS items_name ON items(name, type)");
  Exec(
      "CREATE TABLE IF NOT EXISTS offline ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " to_uin INTEGER NOT NULL REFERENCES users(uin) ON DELETE CASCADE, from_uin INTEGER,"
      " sent INTEGER, type INTEGER, text BLOB)");
  Exec("CREATE INDEX IF NOT EXISTS offline_to ON offline(to_uin)");
}

TStorage::~TStorage() {
  for (auto& [sql, stmt] : Statements) sqlite3_finalize(stmt);
  sqlite3_close(Db);
}

void TStorage::Exec(const char* Sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string e = error ? error : "unknown error";
    sqlite3_free(error);
    throw TStorageError(e);
  }
}

sqlite3_stmt* TStorage::Prepare(const char* Sql) {
  auto it = Statements.find(Sql);
  if (it != Statements.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr) != SQLITE_OK)
    throw TStorageError(sqlite3_errmsg(Db));
  Statements[Sql] = s;
  return s;
}

bool TStorage::AddUser(std::uint32_t UIN, const std::string& Password, const std::string& Nick) {
  if (UIN == 0 || Exists(UIN)) return false;
  TStatement s(Prepare(
      "INSERT INTO users (uin, pw_hash, pw_md5, nick, country, timezone, publish_email, age,"
      " gender, birth_year, birth_month, birth_day, lang1, lang2, lang3, auth_required, webaware,"
      " list_stamp) VALUES (?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?)"));
  return s.Int(UIN)
      .Text(HashPassword(Password))
      .Blob(MD5(Password))
      .Blob(Nick)
      .Int(static_cast<std::int64_t>(std::time(nullptr)))
      .Done();
}

std::uint32_t TStorage::RegisterUser(const std::string& Password) {
  std::uint32_t uin = 100000;
  {
    TStatement s(Prepare("SELECT MAX(uin) FROM users"));
    if (s.Row() && s.GetInt(0) >= 100000) uin = static_cast<std::uint32_t>(s.GetInt(0) + 1);
  }
  return AddUser(uin, Password, "") ? uin : 0;
}

bool TStorage::DeleteUser(std::uint32_t UIN) {
  TStatement s(Prepare("DELETE FROM users WHERE uin = ?"));
  return s.Int(UIN).Done() && sqlite3_changes(Db) > 0;
}

bool TStorage::SetPassword(std::uint32_t UIN, const std::string& Password) {
  TStatement s(Prepare("UPDATE users SET pw_hash = ?, pw_md5 = ? WHERE uin = ?"));
  return s.Text(HashPassword(Password)).Blob(MD5(Password)).Int(UIN).Done() &&
         sqlite3_changes(Db) > 0;
}

bool TStorage::CheckPassword(std::uint32_t UIN, const std::string& Password) {
  TStatement s(Prepare("SELECT pw_hash FROM users WHERE uin = ?"));
  if (!s.Int(UIN).Row()) return false;
  std::string hash = s.GetBlob(0);
  return crypto_pwhash_str_verify(hash.c_str(), Password.data(), Password.size()) == 0;
}

bool TStorage::CheckMD5Login(std::uint32_t UIN, const std::string& Key, const std::string& Hash) {
  TStatement s(Prepare("SELECT pw_md5 FROM users WHERE uin = ?"));
  if (!s.Int(UIN).Row()) return false;
  std::string expected = MD5(Key + s.GetBlob(0) + AIMText);
  return Hash.size() == expected.size() &&
         sodium_memcmp(Hash.data(), expected.data(), expected.size()) == 0;
}

bool TStorage::Exists(std::uint32_t UIN) {
  TStatement s(Prepare("SELECT 1 FROM users WHERE uin = ?"));
  return s.Int(UIN).Row();
}

#define ZV_USER_COLUMNS                                                                         \
  "uin, nick, first, last, email, city, state, phone, fax, street, cellular, zip, country,"     \
  " timezone, publish_email, age, gender, homepage, birth_year, birth_month, birth_day, lang1," \
  " lang2, lang3, about, auth_required, webaware"

namespace {
template <class TRow>
TUserRecord ReadUser(TRow& s) {
  TUserRecord u;
  int c = 0;
  u.UIN = static_cast<std::uint32_t>(s.GetInt(c++));
  for (std::string* t : {&u.Nick, &u.First, &u.Last, &u.Email, &u.City, &u.State, &u.Phone, &u.Fax,
                         &u.Street, &u.Cellular, &u.Zip})
    *t = s.GetBlob(c++);
  u.Country = static_cast<int>(s.GetInt(c++));
  u.TimeZone = static_cast<int>(s.GetInt(c++));
  u.PublishEmail = s.GetInt(c++) != 0;
  u.Age = static_cast<int>(s.GetInt(c++));
  u.Gender = static_cast<int>(s.GetInt(c++));
  u.HomePage = s.GetBlob(c++);
  for (int* v : {&u.BirthYear, &u.BirthMonth, &u.BirthDay, &u.Lang1, &u.Lang2, &u.Lang3})
    *v = static_cast<int>(s.GetInt(c++));
  u.About = s.GetBlob(c++);
  u.AuthRequired = s.GetInt(c++) != 0;
  u.WebAware = s.GetInt(c++) != 0;
  return u;
}
}  // namespace

std::optional<TUserRecord> TStorage::User(std::uint32_t UIN) {
  TStatement s(Prepare("SELECT " ZV_USER_COLUMNS " FROM users WHERE uin = ?"));
  if (!s.Int(UIN).Row()) return std::nullopt;
  return ReadUser(s);
}

bool TStorage::SaveUser(const TUserRecord& U) {
  TStatement s(Prepare(
      "UPDATE users SET nick = ?, first = ?, last = ?, email = ?, city = ?, state = ?, phone = ?,"
      " fax = ?, street = ?, cellular = ?, zip = ?, country = ?, timezone = ?, publish_email = ?,"
      " age = ?, gender = ?, homepage = ?, birth_year = ?, birth_month = ?, birth_day = ?,"
      " lang1 = ?, lang2 = ?, lang3 = ?, about = ?, auth_required = ?, webaware = ?"
      " WHERE uin = ?"));
  for (const std::string* t : {&U.Nick, &U.First, &U.Last, &U.Email, &U.City, &U.State, &U.Phone,
                               &U.Fax, &U.Street, &U.Cellular, &U.Zip})
    s.Blob(*t);
  s.Int(U.Country).Int(U.TimeZone).Int(U.PublishEmail).Int(U.Age).Int(U.Gender).Blob(U.HomePage);
  for (int v : {U.BirthYear, U.BirthMonth, U.BirthDay, U.Lang1, U.Lang2, U.Lang3}) s.Int(v);
  s.Blob(U.About).Int(U.AuthRequired).Int(U.WebAware).Int(U.UIN);
  return s.Done() && sqlite3_changes(Db) > 0;
}

std::vector<std::uint32_t> TStorage::Users() {
  std::vector<std::uint32_t> out;
  TStatement s(Prepare("SELECT uin FROM users ORDER BY uin"));
  while (s.Row()) out.push_back(static_cast<std::uint32_t>(s.GetInt(0)));
  return out;
}

std::vector<TUserRecord> TStorage::Search(const std::string& First, const std::string& Last,
                                          const std::string& Nick, const std::string& Email,
                                          std::size_t Limit) {
  std::vector<TUserRecord> out;
  if (First.empty() && Last.empty() && Nick.empty() && Email.empty()) return out;
  TStatement s(Prepare("SELECT " ZV_USER_COLUMNS " FROM users ORDER BY uin"));
  auto match = [](const std::string& Want, const std::string& Have) {
    return Want.empty() || Lower(Want) == Lower(Have);
  };
  while (out.size() < Limit && s.Row()) {
    TUserRecord u = ReadUser(s);
    if (match(First, u.First) && match(Last, u.Last) && match(Nick, u.Nick) &&
        match(Email, u.Email))
      out.push_back(std::move(u));
  }
  return out;
}

std::vector<TListItem> TStorage::Items(std::uint32_t UIN) {
  std::vector<TListItem> out;
  TStatement s(
      Prepare("SELECT name, group_id, item_id, type, tlvs FROM items WHERE uin = ?"
              " ORDER BY group_id, item_id"));
  s.Int(UIN);
  while (s.Row())
    out.push_back(TListItem{s.GetBlob(0), static_cast<std::uint16_t>(s.GetInt(1)),
                            static_cast<std::uint16_t>(s.GetInt(2)),
                            static_cast<std::uint16_t>(s.GetInt(3)), s.GetBlob(4)});
  return out;
}

void TStorage::Touch(std::uint32_t UIN) {
  TStatement s(Prepare("UPDATE users SET list_stamp = ? WHERE uin = ?"));
  s.Int(static_cast<std::int64_t>(std::time(nullptr))).Int(UIN).Done();
}

int TStorage::AddItem(std::uint32_t UIN, const TListItem& Item) {
  TStatement s(
      Prepare("INSERT OR IGNORE INTO items (uin, group_id, item_id, type, name, tlvs)"
              " VALUES (?, ?, ?, ?, ?, ?)"));
  if (!s.Int(UIN)
           .Int(Item.GroupId)
           .Int(Item.ItemId)
           .Int(Item.Type)
           .Blob(Item.Name)
           .Blob(Item.TLVs)
           .Done())
    return 0x0A;
  if (sqlite3_changes(Db) == 0) return 3;
  Touch(UIN);
  return 0;
}

int TStorage::UpdateItem(std::uint32_t UIN, const TListItem& Item) {
  TStatement s(
      Prepare("UPDATE items SET type = ?, name = ?, tlvs = ? WHERE uin = ? AND group_id = ? AND"
              " item_id = ?"));
  if (!s.Int(Item.Type)
           .Blob(Item.Name)
           .Blob(Item.TLVs)
           .Int(UIN)
           .Int(Item.GroupId)
           .Int(Item.ItemId)
           .Done())
    return 0x0A;
  if (sqlite3_changes(Db) == 0) return 2;
  Touch(UIN);
  return 0;
}

int TStorage::DeleteItem(std::uint32_t UIN, const TListItem& Item) {
  TStatement s(Prepare("DELETE FROM items WHERE uin = ? AND group_id = ? AND item_id = ?"));
  if (!s.Int(UIN).Int(Item.GroupId).Int(Item.ItemId).Done()) return 0x0A;
  if (sqlite3_changes(Db) == 0) return 2;
  Touch(UIN);
  return 0;
}

std::uint32_t TStorage::ListStamp(std::uint32_t UIN) {
  TStatement s(Prepare("SELECT list_stamp FROM users WHERE uin = ?"));
  return s.Int(UIN).Row() ? static_cast<std::uint32_t>(s.GetInt(0)) : 0;
}

std::vector<std::uint32_t> TStorage::ListedBy(std::uint32_t UIN) {
  std::vector<std::uint32_t> out;
  TStatement s(Prepare("SELECT DISTINCT uin FROM items WHERE name = ? AND type = 0"));
  s.Blob(std::to_string(UIN));
  while (s.Row()) out.push_back(static_cast<std::uint32_t>(s.GetInt(0)));
  return out;
}

bool TStorage::StoreOffline(std::uint32_t To, const TOfflineMessage& M) {
  TStatement s(
      Prepare("INSERT INTO offline (to_uin, from_uin, sent, type, text) VALUES (?, ?, ?, ?, ?)"));
  return s.Int(To).Int(M.From).Int(M.Time).Int(M.TypeWord).Blob(M.Text).Done();
}

std::vector<TOfflineMessage> TStorage::Offline(std::uint32_t UIN) {
  std::vector<TOfflineMessage> out;
  TStatement s(
      Prepare("SELECT from_uin, sent, type, text FROM offline WHERE to_uin = ? ORDER BY id"));
  s.Int(UIN);
  while (s.Row())
    out.push_back(TOfflineMessage{static_cast<std::uint32_t>(s.GetInt(0)), s.GetInt(1),
                                  static_cast<std::uint16_t>(s.GetInt(2)), s.GetBlob(3)});
  return out;
}

void TStorage::DeleteOffline(std::uint32_t UIN) {
  TStatement s(Prepare("DELETE FROM offline WHERE to_uin = ?"));
  s.Int(UIN).Done();
}

}  // namespace zv::server
