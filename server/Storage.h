#pragma once

// The server's data in one SQLite database (WAL mode): accounts with their directory details,
// the server-stored lists, authorizations granted and the offline messages. Passwords are kept as
// an Argon2id hash (libsodium) for the classic sign-on and, for the MD5 sign-on of today's
// clients, as the MD5 of the password sealed (secretbox) under a key kept in a file of its own
// beside the database, never as the password itself. The database, its journals and the key file
// are readable by their owner alone. Every write is committed before it returns, unless the
// caller wraps several in Begin/Commit.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/Directory.h"
#include "protocol/ListPackets.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zv::server {

// An account's directory entry: the blocks clients send and are sent, texts as the client sent
// them (bytes in its code page).
struct TUserRecord {
  std::uint32_t UIN = 0;
  TMetaGeneral General;
  TMetaMore More;
  TMetaAbout About;
  bool AuthRequired = false;
  bool WebAware = false;
};

// A stored item of the server-stored list is the item as it travels.
using ::zv::TListItem;

struct TOfflineMessage {
  std::uint32_t From = 0;
  std::int64_t Time = 0;  // seconds since the epoch, UTC
  std::uint16_t TypeWord = 0;
  std::string Text;
  std::int64_t Id = 0;  // its row, when read back
};

// What one recipient's store may hold (0: no bound).
struct TOfflineLimits {
  std::size_t Messages = 0, Bytes = 0;                    // in all
  std::size_t MessagesPerSender = 0, BytesPerSender = 0;  // from one sender
};

enum class TStoreResult { Stored, Full, Failed };

class TStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStorage {
 public:
  // Opens (creating when needed) the database file, and the key file beside it (the path with
  // ".key" for ".db"). ":memory:" keeps everything in memory, the key too. BusyMs: how long a
  // statement waits for a lock another connection holds. Throws TStorageError.
  explicit TStorage(const std::string& Path, int BusyMs = 5000);
  ~TStorage();
  TStorage(const TStorage&) = delete;
  TStorage& operator=(const TStorage&) = delete;

  // Several writes in one transaction (one commit, one sync).
  void Begin();
  bool Commit();
  void Rollback();

  // Accounts.
  bool AddUser(std::uint32_t UIN, const std::string& Password, const std::string& Nick);
  // A new account with a number never used before (from 100000); 0 on failure.
  std::uint32_t RegisterUser(const std::string& Password);
  // Removes the account; its number is never handed out again by RegisterUser.
  bool DeleteUser(std::uint32_t UIN);
  bool SetPassword(std::uint32_t UIN, const std::string& Password);
  bool CheckPassword(std::uint32_t UIN, const std::string& Password);
  // Whether the stored hash was made with weaker parameters than today's.
  bool NeedsRehash(std::uint32_t UIN);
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

  // Server-stored lists. Results use the list service's codes: 0 ok, 2 not found, 3 exists,
  // 0x0A refused.
  std::vector<TListItem> Items(std::uint32_t UIN);
  std::size_t ItemCount(std::uint32_t UIN);
  int AddItem(std::uint32_t UIN, const TListItem& Item);
  int UpdateItem(std::uint32_t UIN, const TListItem& Item);
  int DeleteItem(std::uint32_t UIN, const TListItem& Item);
  std::uint32_t ListStamp(std::uint32_t UIN);
  // The owners of lists that hold UIN as a contact.
  std::vector<std::uint32_t> ListedBy(std::uint32_t UIN);

  // Authorizations: Owner lets Viewer see its presence.
  bool AddGrant(std::uint32_t Owner, std::uint32_t Viewer);
  bool HasGrant(std::uint32_t Owner, std::uint32_t Viewer);
  std::vector<std::uint32_t> Grants(std::uint32_t Owner);

  // Offline messages, oldest first.
  TStoreResult StoreOffline(std::uint32_t To, const TOfflineMessage& Message,
                            const TOfflineLimits& Limits = {});
  // Up to MaxCount messages after the row AfterId, and no more than MaxBytes of text (at least
  // one message when there is one).
  std::vector<TOfflineMessage> Offline(
      std::uint32_t UIN, std::int64_t AfterId = 0,
      std::size_t MaxCount = std::numeric_limits<std::size_t>::max(),
      std::size_t MaxBytes = std::numeric_limits<std::size_t>::max());
  // Removes the messages up to the row UpToId.
  bool DeleteOffline(std::uint32_t UIN,
                     std::int64_t UpToId = std::numeric_limits<std::int64_t>::max());

 private:
  class TStatement;
  void Exec(const char* Sql);
  sqlite3_stmt* Prepare(const char* Sql);
  void Touch(std::uint32_t UIN);
  void LoadKey(const std::string& KeyPath);
  std::string Seal(const std::string& Secret);
  bool Unseal(const std::string& Sealed, std::string& Secret);
  void SealPlainDigests();

  sqlite3* Db = nullptr;
  std::map<const char*, sqlite3_stmt*> Statements;
  std::string Key;  // 32 bytes: seals the MD5 digests
};

// Hashes for storing a password (Argon2id string) and its MD5.
std::string HashPassword(const std::string& Password);
std::string MD5(const std::string& Bytes);

// Refuses (TStorageError) a data folder that others than its owner may write to: they could
// replace the database or the key.
void CheckDataDir(const std::string& Dir);

}  // namespace zv::server
