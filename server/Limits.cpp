/*
 * Ties the text form of the server's limits to the fields of TServerLimits and does the arithmetic
 * of the message rate class. One table drives both directions: SetLimit parses a value into the
 * field its row points to, and DescribeLimits prints the same rows. SetLimit sees one value at a
 * time, so rules between limits are left to CheckLimits, which belongs after the last change.
 * NextRateLevel divides by the window and relies on that check having passed. Nothing here keeps
 * state between calls; the caller holds the limits and the rate level.
 */
#include "server/Limits.h"

#include <cerrno>
#include <cstdlib>

namespace zv::server {

namespace {

// One row of the table. A row that gives no range gets 1 to 1073741824, so zero is refused unless
// the row allows it.
struct TLimitName {
  const char* Name;
  // A pointer to member rather than an address, so one constant table serves whichever
  // TServerLimits a call passes in.
  std::size_t TServerLimits::*Field;
  const char* What;
  std::size_t Min = 1;
  std::size_t Max = 1u << 30;
};

// The order of the rows is the order of the printed list. A new field needs a row here before it
// can be set by name or listed.
const TLimitName Names[] = {
    {"connections", &TServerLimits::Connections, "connections at once, in all", 1, 1048576},
    {"connections-per-address", &TServerLimits::ConnectionsPerAddress,
     "connections at once from one address"},
    {"sign-ons", &TServerLimits::SignOns, "connections not yet signed on, in all"},
    {"sign-ons-per-address", &TServerLimits::SignOnsPerAddress,
     "connections not yet signed on, from one address"},
    {"first-frame-seconds", &TServerLimits::FirstFrameSeconds,
     "seconds from a connection to its first frame, its TLS handshake included", 1, 3600},
    {"sign-on-seconds", &TServerLimits::SignOnSeconds,
     "seconds from a connection to its ready session", 1, 3600},
    {"http-request-seconds", &TServerLimits::HttpRequestSeconds,
     "seconds for a whole HTTP request of the gateway", 1, 3600},
    {"stall-seconds", &TServerLimits::StallSeconds,
     "seconds a client may leave waiting output untaken", 1, 86400},
    {"output", &TServerLimits::Output, "bytes waiting for a signed-on client", 4096, 1073741824},
    {"output-before-sign-on", &TServerLimits::OutputBeforeSignOn,
     "bytes waiting for a client before its sign-on", 4096, 1073741824},
    {"relay-room", &TServerLimits::RelayRoom,
     "bytes waiting for a recipient past which messages to it are refused", 4096, 1073741824},
    {"frames-per-turn", &TServerLimits::FramesPerTurn,
     "frames of one connection handled before the next connection's", 1, 100000},
    {"gateway-sessions", &TServerLimits::GatewaySessions, "gateway sessions, in all"},
    {"gateway-sessions-per-address", &TServerLimits::GatewaySessionsPerAddress,
     "gateway sessions from one address"},
    {"gateway-idle-seconds", &TServerLimits::GatewayIdleSeconds,
     "seconds a gateway session lives unpolled", 1, 86400},
    {"failures-per-address", &TServerLimits::FailuresPerAddress,
     "failed sign-ons a minute from one address"},
    {"account-failures", &TServerLimits::AccountFailures,
     "failed sign-ons of one account in 15 minutes before its backoff"},
    {"pending-checks", &TServerLimits::PendingChecks, "password checks waiting, in all"},
    {"pending-checks-per-address", &TServerLimits::PendingChecksPerAddress,
     "password checks waiting for one address"},
    {"sign-ons-per-account", &TServerLimits::SignOnsPerAccount,
     "successful sign-ons of one account a minute"},
    {"registrations-per-address", &TServerLimits::RegistrationsPerAddress,
     "registrations an hour from one address"},
    {"registrations", &TServerLimits::Registrations, "registrations an hour, in all"},
    {"offline-messages", &TServerLimits::OfflineMessages,
     "offline messages kept for one recipient"},
    {"offline-bytes", &TServerLimits::OfflineBytes, "bytes of offline text for one recipient"},
    {"offline-messages-per-sender", &TServerLimits::OfflineMessagesPerSender,
     "offline messages from one sender to one recipient"},
    {"offline-bytes-per-sender", &TServerLimits::OfflineBytesPerSender,
     "bytes of offline text from one sender to one recipient"},
    {"offline-page", &TServerLimits::OfflinePage, "offline messages per page of a delivery"},
    {"offline-page-bytes", &TServerLimits::OfflinePageBytes,
     "bytes of offline text per page of a delivery"},
    {"proxy-connections", &TServerLimits::ProxyConnections,
     "rendezvous proxy: connections at once, in all"},
    {"proxy-pairs", &TServerLimits::ProxyPairs,
     "rendezvous proxy: sessions at once (waiting or joined), in all"},
    {"proxy-pairs-per-user", &TServerLimits::ProxyPairsPerUser,
     "rendezvous proxy: sessions at once of one user"},
    {"proxy-request-seconds", &TServerLimits::ProxyRequestSeconds,
     "rendezvous proxy: seconds from a connection to its request", 1, 3600},
    {"proxy-accept-seconds", &TServerLimits::ProxyAcceptSeconds,
     "rendezvous proxy: seconds a session waits for the other side", 1, 3600},
    {"proxy-idle-seconds", &TServerLimits::ProxyIdleSeconds,
     "rendezvous proxy: seconds a joined pair may move nothing", 1, 86400},
    {"proxy-bytes-per-second", &TServerLimits::ProxyBytesPerSecond,
     "rendezvous proxy: bytes a second each way per pair (0: no limit)", 0, 1u << 30},
    {"rate-window", &TServerLimits::RateWindow, "message rate class: SNACs the average runs over",
     1, 100000},
    {"rate-clear", &TServerLimits::RateClear, "message rate class: level (ms) that clears", 0,
     1048576},
    {"rate-alert", &TServerLimits::RateAlert, "message rate class: level (ms) that warns", 0,
     1048576},
    {"rate-limit", &TServerLimits::RateLimit, "message rate class: level (ms) that refuses", 0,
     1048576},
    {"rate-disconnect", &TServerLimits::RateDisconnect,
     "message rate class: level (ms) that disconnects", 0, 1048576},
    {"rate-max", &TServerLimits::RateMax, "message rate class: highest level (ms)", 1, 1048576},
};

}  // namespace

// Error is written on failure only.
bool CheckLimits(const TServerLimits& L, std::string& Error) {
  // The defaults pass as 6000 >= 2500 > 2000 > 1500 >= 800. Raising rate-alert to 3000 alone
  // fails, since clear is still 2500; with rate-clear at 4000 as well it passes, whichever was set
  // first. The strict steps also mean that alert cannot end up below 1 nor clear below 2, though
  // the table admits 0 for both.
  if (L.RateWindow < 1 || L.RateMax < L.RateClear || L.RateClear <= L.RateAlert ||
      L.RateAlert <= L.RateLimit || L.RateLimit < L.RateDisconnect) {
    Error = "rate levels must be max >= clear > alert > limit >= disconnect, window >= 1";
    return false;
  }
  // The table already keeps these two from being set to 0 by name; this covers limits filled in
  // directly.
  if (L.FramesPerTurn < 1 || L.OfflinePage < 1) {
    Error = "frames-per-turn and offline-page must be at least 1";
    return false;
  }
  return true;
}

// Limits stay as they were on every failure, and a repeated name simply overwrites the earlier
// value.
bool SetLimit(TServerLimits& L, const std::string& Name, const std::string& Value,
              std::string& Error) {
  for (const TLimitName& n : Names) {
    if (Name != n.Name) continue;
    // Digits alone: no sign, no space, no base prefix; the value within the limit's range.
    if (Value.empty() || Value.find_first_not_of("0123456789") != std::string::npos) {
      Error = "not a number for " + Name + ": \"" + Value + "\"";
      return false;
    }
    // Leading zeros go first, so that the length of what remains tells its size: "0064" becomes
    // "64", and "000", with no other digit, becomes "0".
    std::size_t digits = Value.find_first_not_of('0');
    std::string v = digits == std::string::npos ? "0" : Value.substr(digits);
    // Twelve digits fit easily in 64 bits. Anything longer becomes the largest value, which is
    // above every Max in the table, so the range test refuses it without a look at errno.
    unsigned long long value = v.size() > 12 ? ~0ull : std::strtoull(v.c_str(), nullptr, 10);
    if (value < n.Min || value > n.Max) {
      Error = Name + " must be from " + std::to_string(n.Min) + " to " + std::to_string(n.Max) +
              ": " + Value;
      return false;
    }
    // The cast loses nothing, as no row's Max is above 1073741824.
    L.*n.Field = static_cast<std::size_t>(value);
    return true;
  }
  Error = "no limit named " + Name;
  return false;
}

// The new gap weighs one part in RateWindow and the old level the rest, so quick sending pulls the
// level down and pauses raise it. With the default window of 80, level 2500 and a gap of 100 ms
// give (2500 * 79 + 100) / 80 = 2470. A window of 1 forgets the old level altogether.
std::size_t NextRateLevel(const TServerLimits& L, std::size_t Level, std::int64_t SinceMs) {
  // A negative gap, as from a clock set back, counts as no gap; cast as it is, it would become a
  // huge one and raise the level.
  std::uint64_t since = SinceMs < 0 ? 0 : static_cast<std::uint64_t>(SinceMs);
  // A long silence earns no more than a gap of RateMax, and the sum below stays small.
  if (since > L.RateMax) since = L.RateMax;
  std::uint64_t next =
      (static_cast<std::uint64_t>(Level) * (L.RateWindow - 1) + since) / L.RateWindow;
  // With the gap capped, this matters only when the Level passed in is itself above RateMax.
  return static_cast<std::size_t>(next > L.RateMax ? L.RateMax : next);
}

std::string DescribeLimits(const TServerLimits& L) {
  std::string out;
  for (const TLimitName& n : Names) {
    std::string head = std::string("  ") + n.Name + "=" + std::to_string(L.*n.Field);
    // Pads short heads so the descriptions line up, and never shortens:
    // "offline-messages-per-sender=1073741824" with its indent is 40 characters, and a plain
    // resize would cut off its last four digits.
    if (head.size() < 36) head.resize(36, ' ');
    out += head + " " + n.What + "\n";
  }
  return out;
}

}  // namespace zv::server
