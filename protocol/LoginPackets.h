#pragma once

// Sign-on, session set-up, status, keep-alive, registration and sign-off frames. Each builder
// fills the caller's packet with one whole FLAP frame on the connection's counter Seq.

#include <cstdint>
#include <string_view>

#include "protocol/ProxyType.h"
#include "protocol/RawPacket.h"

namespace zv {

// The capability identifiers sent with CLI_SETUSERINFO: the four classic ones (the first is also
// the server-relay capability of relayed messages), then the one that says we read UTF-8 texts.
extern const std::uint8_t Capabilities[96];
extern const std::uint8_t ServerRelayCapability[16];

void BuildLogin(TRawPacket& Pkt, std::uint32_t UIN, std::string_view Password, std::uint16_t& Seq);
void BuildCookie(TRawPacket& Pkt, std::string_view Cookie, std::uint16_t& Seq);
void BuildHello(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildSignOff(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildKeepAlive(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildFamilies(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildRatesRequest(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildAckRates(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildReqInfo(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildReqLocation(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildReqBuddy(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildReqICBM(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildReqBOS(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildSetUserInfo(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildSetICBM(TRawPacket& Pkt, std::uint16_t& Seq);
// LocalIP in network order (first octet first on the wire); Port and Cookie as they go out.
void BuildSetStatus(TRawPacket& Pkt, std::uint32_t Status, std::uint32_t LocalIP,
                    std::uint32_t Port, std::uint32_t Cookie, TProxyType ProxyType,
                    std::uint16_t& Seq);
void BuildSetStatusShort(TRawPacket& Pkt, std::uint32_t Status, std::uint16_t& Seq);
// 01,1E with the status note alone (TLV 0x1D), as today's clients publish it.
void BuildSetStatusNote(TRawPacket& Pkt, std::string_view Note, std::uint16_t& Seq);
// 01,11: how long the user has been away from the keyboard (0: back).
void BuildSetIdle(TRawPacket& Pkt, std::uint32_t Seconds, std::uint16_t& Seq);
void BuildReady(TRawPacket& Pkt, std::uint16_t& Seq);
void BuildRegisterUser(TRawPacket& Pkt, std::string_view Password, std::uint16_t& Seq);

// A SNAC frame on channel 2: BeginFLAP and the SNAC header (the caller appends and ends it).
void BeginSNAC(TRawPacket& Pkt, std::uint16_t Family, std::uint16_t SubType,
               std::uint32_t RequestId, std::uint16_t& Seq);

}  // namespace zv
