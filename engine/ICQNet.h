#pragma once

// The engine's one connection to the server side: it owns the socket (or, through the HTTP
// gateway, the two sockets) of the connection, cuts the received byte stream into whole FLAP
// frames and sends the frames the engine builds. Direct, through SOCKS4/4a, SOCKS5 or an HTTPS
// proxy, or through the ICQ HTTP gateway behind a plain HTTP proxy.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/ICQSock.h"
#include "platform/Types.h"
#include "protocol/ICQLang.h"
#include "protocol/ProxyType.h"

namespace zv {

struct TFlapHeader {
  std::uint8_t Ident = 0;  // start byte, 0x2A
  std::uint8_t ChID = 0;   // channel
  std::uint16_t Seq = 0;
  std::uint16_t DataLen = 0;
};

// The published host of the ICQ HTTP gateway; reached on port 80.
inline constexpr const char* DefaultGatewayHost = "http.proxy.icq.com";

class TICQNet : public TObject {
 public:
  static constexpr std::size_t MaxFrameData = 8192;

  TICQNet();
  ~TICQNet() override;

  // Settings, copied in by the engine before every Connect.
  std::string Host;
  Word Port = 0;
  TProxyType ProxyType = P_NONE;
  std::string ProxyHost;
  Word ProxyPort = 0;
  std::string ProxyUserID;
  std::string ProxyPass;
  bool ProxyAuth = false;
  bool ProxyResolve = false;
  TICQLangType ErrorLanguage = LANG_EN;
  std::string GatewayServiceHost = DefaultGatewayHost;
  // TLS on the connection (never through the HTTP gateway): the certificates trusted besides
  // the system's, and the fingerprint kept for "HOST:PORT" (empty: none).
  bool UseTLS = false;
  std::string TLSCAFile;
  // The key the pins are kept under: the configured login server's "HOST:PORT", which vouches
  // for the session server it redirects to as well (empty: Host:Port).
  std::string TLSPinKey;
  // Whether a certificate nobody vouches for may be taken on first use: on the login server
  // alone, never after a redirect.
  bool TLSTrustFirstUse = true;
  std::function<std::string(const std::string& HostPort)> TLSPinFor;
  // A certificate no authority vouches for was taken on first use (for TLSPinKey).
  std::function<void(const std::string& HostPort, const std::string& Fingerprint)> OnTLSFirstUse;

  std::function<void(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg)> OnError;
  // Data points to the frame's DataLen data bytes; valid only during the call.
  std::function<void(const TFlapHeader& Header, const std::uint8_t* Data)> OnHandlePkt;
  TNotifyEvent OnClosed;
  TNotifyEvent OnConnectionLost;
  // Every whole frame that passes, both ways (never an HTTP or gateway header).
  std::function<void(TObject* Sender, const void* Buffer, Cardinal BufLen, bool Incoming)>
      OnPktParse;

  // Drops any sockets, resets the receive and gateway state and opens a new connection.
  void Connect();
  // Sends one finished frame; dropped silently when there is no connection.
  void SendData(const void* Buffer, std::size_t Len);
  // Drops both sockets; reports nothing.
  void CloseSockets();
  // CloseSockets, then OnClosed.
  void Disconnect();

  // Gateway session state, readable for diagnostics.
  const std::string& SessionID() const { return FSessionID; }
  const std::string& GatewayHost() const { return FGatewayHost; }
  Word GatewayPort() const { return FGatewayPort; }
  Word GatewaySeq() const { return FGatewaySeq; }
  bool Connected() const { return MainSocket != nullptr; }
  // The descriptor of the connection to the server (or the proxy); -1 when there is none.
  int MainHandle() const { return MainSocket ? MainSocket->Handle : -1; }

 private:
  friend class TICQNetProbe;  // tests and fuzz targets feed bytes straight in
  using TSocketPtr = std::unique_ptr<TEventSocket>;

  bool Gateway() const { return ProxyType == P_HTTP; }
  std::string PinKey() const;
  void DropSocket(TSocketPtr& Socket);
  void Attach(TEventSocket& Socket);
  // Where a socket connects, what it asks the proxy for, the credentials and the handlers.
  void SetUp(TEventSocket& Socket, const std::string& ToHost, Word ToPort,
             const std::string& DestHost, Word DestPort);
  TSocketPtr NewHTTPSocket(const std::string& DestHost, Word DestPort);

  void SocketConnect(TObject* Sender);
  void SocketError(TObject* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  void SocketConnectError(TObject* Sender);
  void SocketDisconnect(TObject* Sender);
  void SocketData(TObject* Sender, const void* Buffer, std::size_t Len);
  // The socket that is not Sender (both are current sockets, or null).
  TSocketPtr& Other(TObject* Sender);

  void Reassemble(const std::uint8_t* Data, std::size_t Len);
  void ParseGatewayReply(const std::uint8_t* Data, std::size_t Len);
  // False when the rest of the reply is not to be read.
  bool HandleGatewayPacket(const std::uint8_t* Packet, std::size_t Len);
  void OpenMonitorChannel();
  void OpenPostChannel();
  void GatewayFlush();
  std::string HTTPRequest(const std::string& Method, const std::string& URL,
                          const std::string& HostHeader, long BodyLength) const;

  // Receive side.
  std::uint8_t FlapBuffer[6 + MaxFrameData];
  std::uint16_t FlapPos = 0;
  TFlapHeader FlapHeader;
  bool HeaderDone = false;
  // Bumped whenever the sockets are dropped: a chunk being cut into frames stops then.
  unsigned Generation = 0;

  TSocketPtr MainSocket;
  TSocketPtr PostSocket;

  // Gateway state.
  TNetBuffer OutQueue;
  bool HelloSent = false;
  bool PostReady = false;
  bool LoginPending = false;
  std::string FSessionID;
  std::string FGatewayHost;
  Word FGatewayPort = 0;
  Word FGatewaySeq = 0;
  // The proxy's address once a gateway channel has reached it: every later channel of the
  // session connects there without looking the name up again.
  std::uint32_t ProxyAddr = 0;

  // Sockets that were dropped may still deliver a report already on its way; it must not
  // reach a connection object that is gone.
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

}  // namespace zv
