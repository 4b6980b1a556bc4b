// zorvik-server with N accounts (default 100,000) in its directory. One raw client keeps a window
// of directory searches on the way (by nick, by first name, by e-mail, each of a random account),
// while another user sends the Echo contact a message and waits for it back, again and again.
// Prints the searches answered per second, the other user's median and worst round trip and,
// last, the worst round trip. The searcher is far past the default message rate: the benchmark
// lifts it, and says so.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "protocol/RawPacket.h"
#include "server/ServerPackets.h"
#include "server/Storage.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServerRunner.h"

namespace {

using namespace zv::server;
using Clock = std::chrono::steady_clock;

// Accounts 200000.. with a nick, a first name shared by a hundred, and a published e-mail,
// written straight into the database (no password hash: nobody signs on as them).
bool Populate(const std::string& Db, long Count) {
  sqlite3* db = nullptr;
  if (sqlite3_open(Db.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO users (uin, pw_hash, pw_md5, nick, first, last, email,"
                     " publish_email, auth_required) VALUES (?, '', x'', ?, ?, ?, ?, 1, 0)",
                     -1, &s, nullptr);
  for (long i = 0; i < Count; ++i) {
    std::string nick = "User" + std::to_string(i), first = "Name" + std::to_string(i % 1000);
    std::string last = "Last" + std::to_string(i % 97), mail = "u" + std::to_string(i) + "@x.test";
    sqlite3_bind_int64(s, 1, 200000 + i);
    sqlite3_bind_blob(s, 2, nick.data(), static_cast<int>(nick.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 3, first.data(), static_cast<int>(first.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 4, last.data(), static_cast<int>(last.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 5, mail.data(), static_cast<int>(mail.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) return false;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A white-pages search (15,02, meta 0x07D0 / 0x055F) with one text criterion.
std::string Search(std::uint32_t Own, std::uint16_t Seq, std::uint16_t Criterion,
                   const std::string& Text) {
  std::string rest = LE16(0x055F) + LE16(Criterion) + LE16(static_cast<unsigned>(Text.size() + 3)) +
                     LE16(static_cast<unsigned>(Text.size() + 1)) + Text + std::string(1, '\0');
  std::string inner = LE32(Own) + LE16(0x07D0) + LE16(Seq) + rest;
  return TLV(1, LE16(static_cast<unsigned>(inner.size())) + inner);
}

// Whether a frame is the last reply of a search (meta subtype 0x01AE).
bool LastReply(const zv::test::TRawClient::TFrame& F) {
  return F.Channel == 2 && F.Family() == 0x15 && F.SubType() == 0x03 && F.Data.size() >= 26 &&
         static_cast<unsigned char>(F.Data[24]) == 0xAE &&
         static_cast<unsigned char>(F.Data[25]) == 0x01;
}

}  // namespace

int main(int argc, char** argv) {
  const long accounts = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 300;
  constexpr int Window = 8;  // searches on the way at any time
  zv::SetMainThread();
  zv::test::TServerRunner server([](TServerOptions& O) { zv::test::NoMessageRate(O.Limits); });
  std::printf("server limits changed: rate-limit=0 rate-disconnect=0 (never refused)\n");
  server.AddUser(100001, "pw");
  server.AddUser(100002, "pw");
  server.Stop();
  auto started = Clock::now();
  if (!Populate(server.DataDir() + "/zorvik-server.db", accounts)) {
    std::fprintf(stderr, "cannot write the accounts\n");
    return 1;
  }
  std::printf("accounts: %ld (written in %.1f s)\n", accounts,
              std::chrono::duration<double>(Clock::now() - started).count());
  server.Start();
  auto searcher = zv::test::RawSession(server.Port(), 100001, "pw");
  auto user = zv::test::RawSession(server.Port(), 100002, "pw", {}, "127.0.0.2");
  if (!searcher || !user) {
    std::fprintf(stderr, "sign-on failed\n");
    return 1;
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<long> pick(0, accounts - 1);
  std::uint16_t seq = 1;
  auto nextSearch = [&] {
    long i = pick(random);
    switch (seq % 3) {
      case 0:
        return Search(100001, ++seq, 0x0154, "user" + std::to_string(i));  // any case
      case 1:
        return Search(100001, ++seq, 0x0140, "Name" + std::to_string(i % 1000));
      default:
        return Search(100001, ++seq, 0x015E, "u" + std::to_string(i) + "@x.test");
    }
  };
  long answered = 0;
  int inFlight = 0;
  auto drain = [&](std::chrono::milliseconds Wait) {
    while (auto f = searcher->Next(inFlight > 0 ? Wait : std::chrono::milliseconds(0))) {
      if (!LastReply(*f)) continue;
      ++answered;
      --inFlight;
      Wait = std::chrono::milliseconds(0);
    }
  };
  std::vector<double> trips;
  const std::string echo = std::string(8, 'e') + BE16(1) + Text8("1000") +
                           TLV(2, TLV(0x0501, "\x01") + TLV(0x0101, std::string(4, '\0') + "ping"));
  started = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    std::string burst;
    for (; inFlight < Window; ++inFlight) burst += searcher->SnacFrame(0x15, 0x02, nextSearch());
    searcher->SendBytes(burst);
    auto sent = Clock::now();
    user->SendSnac(0x04, 0x06, echo);
    if (!user->WaitFrame(2, 0x04, 0x07)) {
      std::fprintf(stderr, "no echo\n");
      return 1;
    }
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    drain(std::chrono::milliseconds(20));
  }
  while (inFlight > 0) {
    long before = answered;
    drain(std::chrono::milliseconds(2000));
    if (answered == before) break;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::sort(trips.begin(), trips.end());
  std::printf("searches_per_s: %.0f\n", static_cast<double>(answered) / seconds);
  std::printf("other_round_trip_median_ms: %.2f\n", trips[trips.size() / 2]);
  std::printf("other_round_trip_worst_ms: %.2f\n", trips.back());
  return 0;
}
