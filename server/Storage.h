#pragma once

// The server's data in one SQLite database (WAL mode): accounts with their directory details,
// the server-stored lists and the offline messages. Passwords are kept as an Argon2id hash
// (libsodium) for the classic sign-on and, for the MD5 sign-on of today's clients, as the MD5
// of the password, never as the password itself. Every write is committed before it returns.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::server {

struct TUserRecord {
  std::uint32_t UIN = 0;
  // Texts as the client sent them (bytes in its code page).
  std::string Nick, First, Last, Email, City, State, Phone, Fax, Street, Cellular, Zip;
  int Country = 0, TimeZone = 0;
  bool PublishEmail = false;
  int Age = 0, Gender = 0;
  std::string HomePage;
  int BirthYear = 0, BirthMonth = 0, BirthDay = 0, Lang1 = 0, Lang2 = 0, Lang3 = 0;
  std::string About;
  bool AuthRequired = false;
  bool WebAware = false;
};

struct TListItem {
  std::string Name;  // UTF-8, as on the wire
  std::uint16_t GroupId = 0, ItemId = 0, Type = 0;
  std::string TLVs;
};

struct TOfflineMessage {
  std::uint32_t From = 0;
  std::int64_t Time = 0;  // seconds since the epoch, UTC
  std::uint16_t TypeWord = 0;
  std::string Text;
};

class TStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStorage {
 public:
  // Opens (creating when needed) the database file. Throws TStorageError.
  explicit TStorage(const std::string& Path);
  ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  // Accounts.
  bool AddUser(std::uint32_t UIN, const std::string& Password, const std::string& Nick);
  // A new account with the next free number (from 100000); 0 on failure.
  std::uint32_t RegisterUser(const std::string& Password);
  bool DeleteUser(std::uint32_t UIN);
  bool SetPassword(std::uint32_t UIN, const std::string& Password);
  bool CheckPassword(std::uint32_t UIN, const std::string& Password);
  // The MD5 sign-on: Hash is MD5(Key, MD5(password), the fixed text).
  bool CheckMD5Login(std::uint32_t UIN, const std::string& Key, const std::string& Hash);
  bool Exists(std::uint32_t UIN);
  std::optional<TUserRecord> User(std::uint32_t UIN);
  bool SaveUser(const TUserRecord& User);
  std::vector<std::uint32_t> Users();
  // Accounts whose non-empty criteria all match (case-insensitive for ASCII).
  std::vector<TUserRecord> Search(const std::string& First, const std::string& Last,
                                  const std::string& Nick, const std::string& Email,
                                  std::size_t Limit);

  // Server-stored lists. Results use the list service's codes: 0 ok, 2 not found, 3 exists.
  std::vector<TListItem> Items(std::uint32_t UIN);
  int AddItem(std::uint32_t UIN, const TListItem& Item);
  int UpdateItem(std::uint32_t UIN, const TListItem& Item);
  int DeleteItem(std::uint32_t UIN, const TListItem& Item);
  std::uint32_t ListStamp(std::uint32_t UIN);
  // The owners of lists that hold UIN as a contact.
  std::vector<std::uint32_t> ListedBy(std::uint32_t UIN);

  // Offline messages.
  bool StoreOffline(std::uint32_t To, const TOfflineMessage& Message);
  std::vector<TOfflineMessage> Offline(std::uint32_t UIN);
  void DeleteOffline(std::uint32_t UIN);

 private:
  class TStatement;
  void Exec(const char* Sql);
  sqlite3_stmt* Prepare(const char* Sql);
  void Touch(std::uint32_t UIN);

  sqlite3* Db = nullptr;
  std::map<const char*, sqlite3_stmt*> Statements;
};

// Hashes for storing a password (Argon2id string) and its MD5.
std::string HashPassword(const std::string& Password);
std::string MD5(const std::string& Bytes);

}  // namespace zv::server
