#pragma once

// The protective limits of zorvik-server. Every one is a setting with a safe default, set by
// name on the command line (--limit NAME=VALUE); DescribeLimits lists them all.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::server {

struct TServerLimits {
  // Connections.
  std::size_t Connections = 4096;             // at once, in all (and never past the descriptors)
  std::size_t ConnectionsPerAddress = 64;     // at once, from one address
  std::size_t SignOns = 256;                  // connections not yet signed on, in all
  std::size_t SignOnsPerAddress = 32;         // the same, from one address
  std::size_t SignOnSeconds = 30;             // from the connection to a ready session
  std::size_t FirstFrameSeconds = 5;          // from the connection to its first frame (TLS too)
  std::size_t HttpRequestSeconds = 10;        // for a whole HTTP request
  std::size_t StallSeconds = 60;              // output waiting with nothing taken
  std::size_t Output = 1 << 20;               // bytes waiting for a signed-on client
  std::size_t OutputBeforeSignOn = 64 << 10;  // bytes waiting before the sign-on
  std::size_t RelayRoom = 256 << 10;          // a recipient with more waiting gets no messages
  std::size_t FramesPerTurn = 32;             // frames of one connection before the next one's

  // The HTTP gateway.
  std::size_t GatewaySessions = 512;
  std::size_t GatewaySessionsPerAddress = 8;
  std::size_t GatewayIdleSeconds = 60;  // a session nobody polls

  // Sign-on.
  std::size_t FailuresPerAddress = 10;       // a minute; then "too often"
  std::size_t AccountFailures = 5;           // in 15 minutes; then the account's backoff
  std::size_t PendingChecks = 64;            // password checks waiting, in all
  std::size_t PendingChecksPerAddress = 10;  // the same, from one address
  std::size_t SignOnsPerAccount = 20;        // successful sign-ons of one account a minute

  // Registration.
  std::size_t RegistrationsPerAddress = 3;  // an hour
  std::size_t Registrations = 60;           // an hour, in all

  // Offline messages of one recipient.
  std::size_t OfflineMessages = 2000;
  std::size_t OfflineBytes = 16 << 20;
  std::size_t OfflineMessagesPerSender = 200;
  std::size_t OfflineBytesPerSender = 1 << 20;
  std::size_t OfflinePage = 100;             // messages per page of a delivery
  std::size_t OfflinePageBytes = 128 << 10;  // bytes of text per page

  // The rendezvous proxy.
  std::size_t ProxyConnections = 256;    // connections at once, in all
  std::size_t ProxyPairs = 64;           // sessions at once (waiting or joined), in all
  std::size_t ProxyPairsPerUser = 4;     // the same, of one user
  std::size_t ProxyRequestSeconds = 10;  // from a connection to its request
  std::size_t ProxyAcceptSeconds = 60;   // a session waiting for the other side to join
  std::size_t ProxyIdleSeconds = 120;    // a joined pair that moves nothing
  std::size_t ProxyBytesPerSecond = 0;   // each way, per pair; 0: as fast as they go

  // The rate class of the SNACs that reach other users (messages, acknowledgements, status,
  // authorization, list changes, directory requests), as the rate SNACs describe it: a moving
  // average of the time between SNACs, in milliseconds, over Window of them.
  std::size_t RateWindow = 80;
  std::size_t RateClear = 2500;
  std::size_t RateAlert = 2000;
  std::size_t RateLimit = 1500;
  std::size_t RateDisconnect = 800;
  std::size_t RateMax = 6000;
};

// Sets one limit by its name; false, with a reason in Error, for an unknown name, a value that is
// not written in digits alone, or one outside the limit's range.
bool SetLimit(TServerLimits& Limits, const std::string& Name, const std::string& Value,
              std::string& Error);
// Checks the rate levels (max >= clear > alert > limit >= disconnect, window >= 1).
bool CheckLimits(const TServerLimits& Limits, std::string& Error);
// The level of the message rate class after one more SNAC, SinceMs after the one before.
std::size_t NextRateLevel(const TServerLimits& Limits, std::size_t Level, std::int64_t SinceMs);

// Every limit, one a line: its name, its value and what it bounds.
std::string DescribeLimits(const TServerLimits& Limits);

}  // namespace zv::server
