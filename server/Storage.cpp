/*
 * Keeps accounts, stored lists, offline messages and grants in one SQLite database. The
 * constructor restricts the files, opens the database, makes the tables, loads the key and then
 * seals digests still stored plain, in that order. After that a typical method takes a cached
 * statement from Prepare, binds and steps it through TStatement, and copies the results out. A
 * password is kept twice: as an Argon2id hash for CheckPassword and as an MD5 digest sealed with
 * Key for CheckMD5Login. The methods share one connection, so sqlite3_changes has to be read
 * before the next write.
 */
#include "server/Storage.h"

#include <nettle/md5.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zv::server {

namespace {

// Argon2id at the usual minimum for interactive sign-ons (two passes over 19 MiB): about 20 ms
// on a small machine, and memory-hard enough that guessing at scale costs.
constexpr unsigned long long HashOps = 2;
// In bytes: 19 * 1,048,576 = 19,922,944. The hash string records both costs, so after a change
// here older hashes still verify and NeedsRehash reports them.
constexpr std::size_t HashMemory = 19u << 20;
// A sealed digest: the nonce, then the box (its tag and the 16 bytes).
constexpr std::size_t SealedSize = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 16;

// Hashed into the answer that CheckMD5Login expects. The client hashes the same bytes, so changing
// one of them makes MD5 sign-ons fail.
const char* const AIMText = "AOL Instant Messenger (SM)";

std::string Lower(const std::string& S) {
  std::string out = S;
  // ASCII alone, as SQLite's lower() that the indexes are made with.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Creates Path for its owner alone, or takes what others may read or write away from it.
void OwnerOnly(const std::string& Path, bool Create) {
  // The mode 0600 counts only when open creates the file; one that exists keeps its bits and is
  // corrected below.
  int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | (Create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    // The -wal and -shm files may not exist yet, which is no error. SQLite gives them the database
    // file's permissions when it makes them.
    if (!Create && errno == ENOENT) return;
    throw TStorageError("cannot open " + Path + ": " + std::strerror(errno));
  }
  struct stat st {};
  // The mask 077 picks the bits of group and others: 0640 & 077 is 040, so that file is set to
  // 0600, while 0600 is left as it is.
  if (fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
    // Kept before close, which may overwrite errno.
    int e = errno;
    close(fd);
    throw TStorageError("cannot make " + Path + " private: " + std::strerror(e));
  }
  close(fd);
}

// "users.db" gives "users.key" and "users" gives "users.key" too. A path that is just ".db" is too
// short to be cut and becomes ".db.key".
std::string KeyPathFor(const std::string& Path) {
  if (Path.size() > 3 && Path.compare(Path.size() - 3, 3, ".db") == 0)
    return Path.substr(0, Path.size() - 3) + ".key";
  return Path + ".key";
}

}  // namespace

// Whoever may write to a folder can replace the files in it, whatever their own modes are. Reading
// is allowed: 0755 passes, 0775 is refused.
void CheckDataDir(const std::string& Dir) {
  struct stat st {};
  if (stat(Dir.c_str(), &st) != 0)
    throw TStorageError("cannot use " + Dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw TStorageError(Dir + " is not a folder");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw TStorageError("others may write to " + Dir +
                        ": give the server a folder of its own (chmod 700)");
}

// The result is a terminated string that holds the salt and the costs as well as the hash. The
// salt is random, so hashing one password twice gives two different strings, and they can only be
// compared through CheckPassword.
std::string HashPassword(const std::string& Password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, Password.data(), Password.size(), HashOps, HashMemory) != 0)
    throw TStorageError("out of memory while hashing a password");
  return out;
}

// Returns the 16 raw bytes, not hex digits.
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
  // The statement is borrowed from the cache and not finalized here. Two live TStatements for the
  // same SQL would share one sqlite3_stmt and disturb each other's bindings and rows, so each is
  // kept in a narrow scope.
  explicit TStatement(sqlite3_stmt* S) : Stmt(S) {}
  // Without the reset, a SELECT left in mid-read would keep its read transaction open. Clearing
  // the bindings lets go of the copies of hashes and texts.
  ~TStatement() {
    sqlite3_reset(Stmt);
    sqlite3_clear_bindings(Stmt);
  }
  // SQLite numbers parameters from 1, hence the increment first. Calls must follow the order of
  // the question marks in the SQL.
  TStatement& Int(std::int64_t V) {
    sqlite3_bind_int64(Stmt, ++Index, V);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as Seal(digest) may be gone
  // before the step. In SQLite a blob never equals a text, so a comparison must bind the kind that
  // the column or expression yields.
  TStatement& Blob(const std::string& V) {
    sqlite3_bind_blob(Stmt, ++Index, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Text(const std::string& V) {
    sqlite3_bind_text(Stmt, ++Index, V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // False at the end of the rows and on an error alike, so the look-ups report an error as nothing
  // found.
  bool Row() { return sqlite3_step(Stmt) == SQLITE_ROW; }
  bool Done() { return sqlite3_step(Stmt) == SQLITE_DONE; }
  std::int64_t GetInt(int Col) { return sqlite3_column_int64(Stmt, Col); }
  // The pointer holds only until the next step or reset, hence the copy. NULL and a zero-length
  // blob both come back as a null pointer and become an empty string.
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

TStorage::TStorage(const std::string& Path, int BusyMs) {
  // A return of 1 means that the library was started before, which is fine; only a negative value
  // is a failure.
  if (sodium_init() < 0) throw TStorageError("libsodium cannot start");
  bool memory = Path == ":memory:";
  if (!memory) {
    // The file is made here first, so that SQLite finds it with mode 0600 instead of creating it
    // with wider default permissions.
    OwnerOnly(Path, true);
    OwnerOnly(Path + "-wal", false);
    OwnerOnly(Path + "-shm", false);
  }
  // SQLite usually hands back a handle even when opening fails. The message is read from it before
  // it is closed.
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) {
    std::string e = Db ? sqlite3_errmsg(Db) : "out of memory";
    sqlite3_close(Db);
    Db = nullptr;
    throw TStorageError("cannot open " + Path + ": " + e);
  }
  // A constructor that throws gets no destructor call, so the statements and the connection are
  // released in the catch block.
  try {
    // Set first, so that the statements below already wait for another connection's lock instead
    // of failing at once.
    sqlite3_busy_timeout(Db, BusyMs);
    Exec("PRAGMA journal_mode=WAL");
    // In WAL mode this syncs the journal at each commit, so a committed change survives a power
    // cut.
    Exec("PRAGMA synchronous=FULL");
    // SQLite leaves foreign keys off by default, and the setting belongs to the connection.
    // DeleteUser relies on it: without it the account's items, offline messages and grants would
    // stay behind.
    Exec("PRAGMA foreign_keys=ON");
    // What is deleted or overwritten (a password's hash, an offline message) is zeroed, not
    // left in free space.
    Exec("PRAGMA secure_delete=ON");
    // An existing table is left as it is, so a column added to this text does not reach databases
    // that already have the table.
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
    // Serves ListedBy, which looks for a name and a type across the lists of all accounts.
    Exec("CREATE INDEX IF NOT EXISTS items_name ON items(name, type)");
    // The directory's look-ups, case-insensitive for ASCII as SQLite's lower() is.
    Exec("CREATE INDEX IF NOT EXISTS users_nick ON users(lower(nick))");
    Exec("CREATE INDEX IF NOT EXISTS users_first ON users(lower(first))");
    Exec("CREATE INDEX IF NOT EXISTS users_last ON users(lower(last))");
    Exec("CREATE INDEX IF NOT EXISTS users_email ON users(lower(email))");
    // AUTOINCREMENT keeps an id from being used again after its row is deleted. Offline pages by
    // id and DeleteOffline deletes up to one, so a reused low id could be passed over or removed
    // unread.
    Exec(
        "CREATE TABLE IF NOT EXISTS offline ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " to_uin INTEGER NOT NULL REFERENCES users(uin) ON DELETE CASCADE, from_uin INTEGER,"
        " sent INTEGER, type INTEGER, text BLOB)");
    Exec("CREATE INDEX IF NOT EXISTS offline_to ON offline(to_uin)");
    Exec("CREATE INDEX IF NOT EXISTS offline_to_from ON offline(to_uin, from_uin)");
    // Only the owner refers to users: removing the owner's account drops the grants, removing the
    // viewer's does not.
    Exec(
        "CREATE TABLE IF NOT EXISTS grants ("
        " owner INTEGER NOT NULL REFERENCES users(uin) ON DELETE CASCADE, viewer INTEGER NOT NULL,"
        " PRIMARY KEY (owner, viewer))");
    // Numbers of removed accounts: registration never hands them out again, since other users'
    // lists may still hold them.
    Exec("CREATE TABLE IF NOT EXISTS retired (uin INTEGER PRIMARY KEY)");
    // The key must be there before the next call, which seals with it. A database in memory has no
    // file to sit beside and gets a fresh random key.
    LoadKey(memory ? std::string() : KeyPathFor(Path));
    SealPlainDigests();
  } catch (...) {
    for (auto& [sql, stmt] : Statements) sqlite3_finalize(stmt);
    sqlite3_close(Db);
    throw;
  }
}

TStorage::~TStorage() {
  // Wipes the key before its memory is given back.
  sodium_memzero(Key.data(), Key.size());
  for (auto& [sql, stmt] : Statements) sqlite3_finalize(stmt);
  sqlite3_close(Db);
}

// Fills Key, which Seal and Unseal use. The key file belongs with its database: with another key
// the sealed digests no longer open and CheckMD5Login fails, while CheckPassword, which does not
// use the key, goes on working.
void TStorage::LoadKey(const std::string& KeyPath) {
  Key.assign(crypto_secretbox_KEYBYTES, '\0');
  if (KeyPath.empty()) {
    randombytes_buf(Key.data(), Key.size());
    return;
  }
  // Made once, by whoever comes first; read by everyone after.
  int fd = open(KeyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL lets only one process create the file, so getting a descriptor means that the key is to
  // be made here.
  if (fd >= 0) {
    randombytes_buf(Key.data(), Key.size());
    bool ok = write(fd, Key.data(), Key.size()) == static_cast<ssize_t>(Key.size());
    // fsync comes before ok in the condition, so it runs even after a short write.
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (!ok) {
      // A partial file left behind would make the next start take the branch for an existing key
      // and stop on its length.
      unlink(KeyPath.c_str());
      throw TStorageError("cannot write " + KeyPath);
    }
    return;
  }
  if (errno != EEXIST)
    throw TStorageError("cannot create " + KeyPath + ": " + std::strerror(errno));
  OwnerOnly(KeyPath, false);
  fd = open(KeyPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TStorageError("cannot read " + KeyPath + ": " + std::strerror(errno));
  ssize_t n = read(fd, Key.data(), Key.size());
  close(fd);
  // A process that has just created the file may not have written it yet; the short read then ends
  // here instead of going on with a partly zero key.
  if (n != static_cast<ssize_t>(Key.size()))
    throw TStorageError(KeyPath + " is not a key of this server (or another writer is making it)");
}

// The result is nonce, tag and encrypted bytes: 24 + 16 + 16 = 56 for a digest. Each call draws a
// new nonce, which must not repeat under one key, so sealing the same digest twice gives different
// bytes.
std::string TStorage::Seal(const std::string& Secret) {
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + Secret.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(Secret.data()), Secret.size(), nonce,
                        reinterpret_cast<const unsigned char*>(Key.data()));
  return out;
}

// False for a wrong length, and for a box whose tag does not match because the key is another one
// or the bytes were changed. Secret is meaningful only after true.
bool TStorage::Unseal(const std::string& Sealed, std::string& Secret) {
  if (Sealed.size() != SealedSize) return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(Sealed.data());
  Secret.assign(16, '\0');
  return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(Secret.data()),
                                    nonce + crypto_secretbox_NONCEBYTES,
                                    Sealed.size() - crypto_secretbox_NONCEBYTES, nonce,
                                    reinterpret_cast<const unsigned char*>(Key.data())) == 0;
}

// Databases of earlier versions kept the digests as they are: they are sealed once.
void TStorage::SealPlainDigests() {
  std::vector<std::pair<std::int64_t, std::string>> plain;
  {
    // The length tells the two forms apart: a plain digest has 16 bytes, a sealed one 56. Once all
    // are sealed, later starts find nothing to do. The rows are collected first, so the table is
    // not updated while it is being read.
    TStatement s(Prepare("SELECT uin, pw_md5 FROM users WHERE length(pw_md5) = 16"));
    while (s.Row()) plain.emplace_back(s.GetInt(0), s.GetBlob(1));
  }
  if (plain.empty()) return;
  // One transaction for all accounts, so a stop halfway leaves the digests as they were.
  Begin();
  for (auto& [uin, digest] : plain) {
    TStatement s(Prepare("UPDATE users SET pw_md5 = ? WHERE uin = ?"));
    s.Blob(Seal(digest)).Int(uin).Done();
    sodium_memzero(digest.data(), digest.size());
  }
  if (!Commit()) throw TStorageError("cannot seal the stored digests");
  // The plain digests' pages go from the journal too.
  Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void TStorage::Exec(const char* Sql) {
  char* error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message belongs to SQLite and is copied before sqlite3_free.
    std::string e = error ? error : "unknown error";
    sqlite3_free(error);
    throw TStorageError(e);
  }
}

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and not
// at the first write inside the transaction.
void TStorage::Begin() { Exec("BEGIN IMMEDIATE"); }

// A COMMIT that fails, for instance on a busy database, can leave the transaction open. It is
// rolled back, since the next Begin would otherwise fail.
bool TStorage::Commit() {
  if (sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  Rollback();
  return false;
}

void TStorage::Rollback() {
  // Autocommit is off only while a transaction is open. SQLite ends one by itself on some errors,
  // and a ROLLBACK after that would be an error of its own.
  if (!sqlite3_get_autocommit(Db)) sqlite3_exec(Db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Compiles each SQL once and keeps it until the destructor. Values belong in question marks, not
// in the text: each new text would stay in the cache as another statement.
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
  // The look comes first to spare the slow hash for a number that is taken. If another writer
  // inserts the same number in between, the primary key makes the INSERT fail, which returns false
  // too.
  if (UIN == 0 || Exists(UIN)) return false;
  std::string hash = HashPassword(Password);
  std::string digest = MD5(Password);
  std::string sealed = Seal(digest);
  sodium_memzero(digest.data(), digest.size());
  TStatement s(Prepare(
      "INSERT INTO users (uin, pw_hash, pw_md5, nick, country, timezone, publish_email, age,"
      " gender, birth_year, birth_month, birth_day, lang1, lang2, lang3, auth_required, webaware,"
      " list_stamp) VALUES (?, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?)"));
  // The last value is list_stamp, which starts at the present time.
  return s.Int(UIN)
      .Text(hash)
      .Blob(sealed)
      .Blob(Nick)
      .Int(static_cast<std::int64_t>(std::time(nullptr)))
      .Done();
}

std::uint32_t TStorage::RegisterUser(const std::string& Password) {
  // Another writer may take the number between the look and the insert: then the next one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The number given is one above the highest in use or retired, and at least 100000. With users
    // up to 100004 and 100007 retired, the next is 100008; gaps are not filled.
    std::uint32_t uin = 100000;
    {
      TStatement s(Prepare(
          "SELECT MAX(uin) FROM (SELECT uin FROM users UNION ALL SELECT uin FROM retired)"));
      // MAX over no rows is NULL and reads as 0, so the first account gets 100000. After
      // 4294967295 the cast wraps to 0, which the next check takes as the end of the numbers.
      if (s.Row() && s.GetInt(0) >= 100000) uin = static_cast<std::uint32_t>(s.GetInt(0) + 1);
    }
    if (uin == 0) return 0;  // every number is used
    if (AddUser(uin, Password, "")) return uin;
  }
  return 0;
}

bool TStorage::DeleteUser(std::uint32_t UIN) {
  // A savepoint works on its own and inside a transaction the caller has open, where BEGIN would
  // fail. Removing the account and retiring its number take effect together or not at all.
  Exec("SAVEPOINT delete_user");
  bool ok = false;
  {
    TStatement s(Prepare("DELETE FROM users WHERE uin = ?"));
    // sqlite3_changes counts the users row alone, not the cascaded ones. It is 0 for an unknown
    // number, which is then not retired.
    ok = s.Int(UIN).Done() && sqlite3_changes(Db) > 0;
  }
  if (ok) {
    // IGNORE covers a number retired earlier and given out again through AddUser.
    TStatement r(Prepare("INSERT OR IGNORE INTO retired (uin) VALUES (?)"));
    ok = r.Int(UIN).Done();
  }
  Exec(ok ? "RELEASE delete_user" : "ROLLBACK TO delete_user");
  // ROLLBACK TO undoes the changes but leaves the savepoint standing; RELEASE removes it.
  if (!ok) Exec("RELEASE delete_user");
  return ok;
}

// Both forms of the password change in one UPDATE, so the two ways to sign on cannot come to
// disagree. False when the account does not exist.
bool TStorage::SetPassword(std::uint32_t UIN, const std::string& Password) {
  std::string hash = HashPassword(Password);
  std::string digest = MD5(Password);
  std::string sealed = Seal(digest);
  sodium_memzero(digest.data(), digest.size());
  TStatement s(Prepare("UPDATE users SET pw_hash = ?, pw_md5 = ? WHERE uin = ?"));
  return s.Text(hash).Blob(sealed).Int(UIN).Done() && sqlite3_changes(Db) > 0;
}

bool TStorage::CheckPassword(std::uint32_t UIN, const std::string& Password) {
  TStatement s(Prepare("SELECT pw_hash FROM users WHERE uin = ?"));
  if (!s.Int(UIN).Row()) return false;
  std::string hash = s.GetBlob(0);
  // Salt and costs are read from the stored string, so hashes made with other costs verify as
  // well.
  return crypto_pwhash_str_verify(hash.c_str(), Password.data(), Password.size()) == 0;
}

// Only reports. A new hash needs the plain password, so renewing it goes through SetPassword while
// the password is at hand.
bool TStorage::NeedsRehash(std::uint32_t UIN) {
  TStatement s(Prepare("SELECT pw_hash FROM users WHERE uin = ?"));
  if (!s.Int(UIN).Row()) return false;
  std::string hash = s.GetBlob(0);
  return crypto_pwhash_str_needs_rehash(hash.c_str(), HashOps, HashMemory) != 0;
}

// The parameter Key is the text hashed ahead of the digest and hides the member of that name;
// Unseal, called below, uses the member.
bool TStorage::CheckMD5Login(std::uint32_t UIN, const std::string& Key, const std::string& Hash) {
  TStatement s(Prepare("SELECT pw_md5 FROM users WHERE uin = ?"));
  if (!s.Int(UIN).Row()) return false;
  std::string digest;
  if (!Unseal(s.GetBlob(0), digest)) return false;
  // The client's answer is the MD5 of the key text, the raw MD5 of the password and AIMText,
  // joined in this order.
  std::string expected = MD5(Key + digest + AIMText);
  sodium_memzero(digest.data(), digest.size());
  // sodium_memcmp takes a single length for both sides, so the sizes are compared first. Its time
  // does not depend on where the bytes differ.
  return Hash.size() == expected.size() &&
         sodium_memcmp(Hash.data(), expected.data(), expected.size()) == 0;
}

bool TStorage::Exists(std::uint32_t UIN) {
  TStatement s(Prepare("SELECT 1 FROM users WHERE uin = ?"));
  return s.Int(UIN).Row();
}
// ReadUser takes these columns by position: a change in their order or number must be made there
// as well. The password columns are left out, so a TUserRecord does not carry them.
#define ZV_USER_COLUMNS                                                                         \
  "uin, nick, first, last, email, city, state, phone, fax, street, cellular, zip, country,"     \
  " timezone, publish_email, age, gender, homepage, birth_year, birth_month, birth_day, lang1," \
  " lang2, lang3, about, auth_required, webaware"

namespace {
// A template, so that this free function can read a statement without naming its type, which is
// nested in TStorage.
template <class TRow>
TUserRecord ReadUser(TRow& s) {
  TUserRecord u;
  int c = 0;
  TMetaGeneral& g = u.General;
  TMetaMore& m = u.More;
  u.UIN = static_cast<std::uint32_t>(s.GetInt(c++));
  for (std::string* t : {&g.Nick, &g.First, &g.Last, &g.Email, &g.City, &g.State, &g.Phone, &g.Fax,
                         &g.Street, &g.Cellular, &g.Zip})
    *t = s.GetBlob(c++);
  g.Country = static_cast<std::uint16_t>(s.GetInt(c++));
  // SaveUser stores the zone signed, and the cast restores the byte: 0xF6 is stored as -10 and
  // comes back as 0xF6.
  g.TimeZone = static_cast<std::uint8_t>(s.GetInt(c++));
  g.PublishEmail = s.GetInt(c++) != 0;
  m.Age = static_cast<std::uint16_t>(s.GetInt(c++));
  m.Gender = static_cast<std::uint8_t>(s.GetInt(c++));
  m.HomePage = s.GetBlob(c++);
  m.BirthYear = static_cast<std::uint16_t>(s.GetInt(c++));
  for (std::uint8_t* v : {&m.BirthMonth, &m.BirthDay, &m.Language1, &m.Language2, &m.Language3})
    *v = static_cast<std::uint8_t>(s.GetInt(c++));
  u.About.About = s.GetBlob(c++);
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

// The calls below bind in the order of the question marks, with the UIN for the WHERE last.
// Password columns and list_stamp stay untouched. False when no such account exists.
bool TStorage::SaveUser(const TUserRecord& U) {
  TStatement s(Prepare(
      "UPDATE users SET nick = ?, first = ?, last = ?, email = ?, city = ?, state = ?, phone = ?,"
      " fax = ?, street = ?, cellular = ?, zip = ?, country = ?, timezone = ?, publish_email = ?,"
      " age = ?, gender = ?, homepage = ?, birth_year = ?, birth_month = ?, birth_day = ?,"
      " lang1 = ?, lang2 = ?, lang3 = ?, about = ?, auth_required = ?, webaware = ?"
      " WHERE uin = ?"));
  const TMetaGeneral& g = U.General;
  const TMetaMore& m = U.More;
  for (const std::string* t : {&g.Nick, &g.First, &g.Last, &g.Email, &g.City, &g.State, &g.Phone,
                               &g.Fax, &g.Street, &g.Cellular, &g.Zip})
    s.Blob(*t);
  // The time zone as the signed byte it is (half hours from UTC).
  s.Int(g.Country).Int(static_cast<signed char>(g.TimeZone)).Int(g.PublishEmail);
  s.Int(m.Age).Int(m.Gender).Blob(m.HomePage).Int(m.BirthYear);
  for (int v : {m.BirthMonth, m.BirthDay, m.Language1, m.Language2, m.Language3}) s.Int(v);
  s.Blob(U.About.About).Int(U.AuthRequired).Int(U.WebAware).Int(U.UIN);
  return s.Done() && sqlite3_changes(Db) > 0;
}

std::vector<std::uint32_t> TStorage::Users() {
  std::vector<std::uint32_t> out;
  TStatement s(Prepare("SELECT uin FROM users ORDER BY uin"));
  while (s.Row()) out.push_back(static_cast<std::uint32_t>(s.GetInt(0)));
  return out;
}

// Finds accounts that match all the criteria given; an empty one is left out, and with none given
// the result is empty. The criteria form a bit mask: first 1, last 2, nick 4, e-mail 8.
std::vector<TUserRecord> TStorage::Search(const std::string& First, const std::string& Last,
                                          const std::string& Nick, const std::string& Email,
                                          std::size_t Limit) {
  std::vector<TUserRecord> out;
  // The same order as columns below, since bit i selects both the column and the value bound to
  // it.
  const std::string* wanted[] = {&First, &Last, &Nick, &Email};
  unsigned mask = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (!wanted[i]->empty()) mask |= 1u << i;
  if (mask == 0) return out;
  // One statement for each set of criteria, each through the indexes; an e-mail address is
  // found only where its owner publishes it.
  static const std::array<std::string, 16> Queries = [] {
    const char* const columns[] = {"first", "last", "nick", "email"};
    std::array<std::string, 16> q;
    // Last name and e-mail make mask 2 + 8 = 10: lower(last) = ? AND lower(email) = ? AND
    // publish_email = 1. Written as lower(column), the conditions match the indexed expressions.
    for (unsigned m = 1; m < 16; ++m) {
      std::string where;
      for (unsigned i = 0; i < 4; ++i)
        if (m & 1u << i)
          where += std::string(where.empty() ? "" : " AND ") + "lower(" + columns[i] + ") = ?";
      if (m & 8u) where += " AND publish_email = 1";
      q[m] = "SELECT " ZV_USER_COLUMNS " FROM users WHERE " + where + " ORDER BY uin LIMIT ?";
    }
    return q;
  }();
  TStatement s(Prepare(Queries[mask].c_str()));
  // Bound as text because lower() yields text, even from a blob column.
  for (unsigned i = 0; i < 4; ++i)
    if (mask & 1u << i) s.Text(Lower(*wanted[i]));
  // Capped at 1,048,576. A huge Limit would turn negative in the cast, and SQLite reads a negative
  // LIMIT as none.
  s.Int(static_cast<std::int64_t>(std::min<std::size_t>(Limit, 1u << 20)));
  while (s.Row()) out.push_back(ReadUser(s));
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

std::size_t TStorage::ItemCount(std::uint32_t UIN) {
  TStatement s(Prepare("SELECT COUNT(*) FROM items WHERE uin = ?"));
  return s.Int(UIN).Row() ? static_cast<std::size_t>(s.GetInt(0)) : 0;
}

// Sets the account's list_stamp to the present second; the three item methods call it after a
// change that took effect.
void TStorage::Touch(std::uint32_t UIN) {
  TStatement s(Prepare("UPDATE users SET list_stamp = ? WHERE uin = ?"));
  s.Int(static_cast<std::int64_t>(std::time(nullptr))).Int(UIN).Done();
}

// Returns 0 when added, 3 when the account already has an item with this group and item id, and
// 0x0A when the statement fails. IGNORE does not cover foreign keys, so an unknown account ends in
// 0x0A.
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
  // Read before Touch, whose own UPDATE would replace the count.
  if (sqlite3_changes(Db) == 0) return 3;
  Touch(UIN);
  return 0;
}

// Group and item id find the row and are not changed themselves, so moving an item to another
// group takes a delete and an add. Returns 2 when there is no such item.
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

// Only the two ids of Item are looked at; its name and type play no part.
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
  // Names are stored as blobs, so the number's decimal digits are bound as one; bound as text they
  // would match nothing.
  s.Blob(std::to_string(UIN));
  while (s.Row()) out.push_back(static_cast<std::uint32_t>(s.GetInt(0)));
  return out;
}

// Checks the limits for the recipient as a whole, then those for this sender with this recipient,
// and inserts only when both leave room. A limit of 0 means none, and a pair of zeros skips its
// query.
TStoreResult TStorage::StoreOffline(std::uint32_t To, const TOfflineMessage& M,
                                    const TOfflineLimits& L) {
  // The limit itself may be reached: with a limit of 10, a tenth message fits and an eleventh is
  // refused.
  auto over = [](std::size_t Limit, std::int64_t Have, std::size_t Adding) {
    return Limit != 0 && static_cast<std::size_t>(Have) + Adding > Limit;
  };
  if (L.Messages || L.Bytes) {
    // TOTAL gives 0 where SUM would give NULL for no rows. The texts are blobs, so LENGTH counts
    // bytes, as Text.size() does.
    TStatement s(Prepare("SELECT COUNT(*), TOTAL(LENGTH(text)) FROM offline WHERE to_uin = ?"));
    if (!s.Int(To).Row()) return TStoreResult::Failed;
    if (over(L.Messages, s.GetInt(0), 1) || over(L.Bytes, s.GetInt(1), M.Text.size()))
      return TStoreResult::Full;
  }
  if (L.MessagesPerSender || L.BytesPerSender) {
    TStatement s(Prepare(
        "SELECT COUNT(*), TOTAL(LENGTH(text)) FROM offline WHERE to_uin = ? AND from_uin = ?"));
    if (!s.Int(To).Int(M.From).Row()) return TStoreResult::Failed;
    if (over(L.MessagesPerSender, s.GetInt(0), 1) ||
        over(L.BytesPerSender, s.GetInt(1), M.Text.size()))
      return TStoreResult::Full;
  }
  TStatement s(
      Prepare("INSERT INTO offline (to_uin, from_uin, sent, type, text) VALUES (?, ?, ?, ?, ?)"));
  return s.Int(To).Int(M.From).Int(M.Time).Int(M.TypeWord).Blob(M.Text).Done()
             ? TStoreResult::Stored
             : TStoreResult::Failed;
}

// One page of messages, oldest id first. The caller passes the last id it got as AfterId to reach
// the next page.
std::vector<TOfflineMessage> TStorage::Offline(std::uint32_t UIN, std::int64_t AfterId,
                                               std::size_t MaxCount, std::size_t MaxBytes) {
  std::vector<TOfflineMessage> out;
  TStatement s(
      Prepare("SELECT from_uin, sent, type, text, id FROM offline WHERE to_uin = ? AND id > ? "
              "ORDER BY id"));
  s.Int(UIN).Int(AfterId);
  std::size_t bytes = 0;
  while (out.size() < MaxCount && s.Row()) {
    TOfflineMessage m{static_cast<std::uint32_t>(s.GetInt(0)), s.GetInt(1),
                      static_cast<std::uint16_t>(s.GetInt(2)), s.GetBlob(3), s.GetInt(4)};
    // The first message is taken whatever its size, or one larger than MaxBytes would hold up the
    // rest for good. With MaxBytes 100 and texts of 60 and 50 bytes, the page ends after the
    // first.
    if (!out.empty() && bytes + m.Text.size() > MaxBytes) break;
    bytes += m.Text.size();
    out.push_back(std::move(m));
  }
  return out;
}

// Messages stored after the page was read have higher ids and stay. True also when nothing was
// there to delete.
bool TStorage::DeleteOffline(std::uint32_t UIN, std::int64_t UpToId) {
  TStatement s(Prepare("DELETE FROM offline WHERE to_uin = ? AND id <= ?"));
  return s.Int(UIN).Int(UpToId).Done();
}

// A grant that exists already is ignored and still gives true.
bool TStorage::AddGrant(std::uint32_t Owner, std::uint32_t Viewer) {
  TStatement s(Prepare("INSERT OR IGNORE INTO grants (owner, viewer) VALUES (?, ?)"));
  return s.Int(Owner).Int(Viewer).Done();
}

bool TStorage::HasGrant(std::uint32_t Owner, std::uint32_t Viewer) {
  TStatement s(Prepare("SELECT 1 FROM grants WHERE owner = ? AND viewer = ?"));
  return s.Int(Owner).Int(Viewer).Row();
}

std::vector<std::uint32_t> TStorage::Grants(std::uint32_t Owner) {
  std::vector<std::uint32_t> out;
  TStatement s(Prepare("SELECT viewer FROM grants WHERE owner = ?"));
  s.Int(Owner);
  while (s.Row()) out.push_back(static_cast<std::uint32_t>(s.GetInt(0)));
  return out;
}

}  // namespace zv::server
