/*
 * Ties the client to its manager of direct peer connections. CreateDirectControl builds the
 * manager and passes its events on to the client's handlers, while incoming packets go to
 * DecodePeerMessage, which calls the matching handler and sends the reply if one is due. The
 * sending methods number their packets from the shared DirectSeq and return that number, or 0 on
 * failure; acknowledgements quote it later. FDirectControl is null while direct connections are
 * disabled or after a reset, and a handler may reset it, so it is tested before use and again
 * after calling out.
 */
#include <arpa/inet.h>
#include <sys/stat.h>

#include "engine/ICQClient.h"
#include "net/Listener.h"
#include "net/PortMapper.h"
#include "protocol/Converters.h"
#include "protocol/MessagePackets.h"

namespace zv {

// On false, Then is not called. True means just that the request was passed to the mapper; the
// outcome arrives through the callback.
bool TICQClient::MapPort(Word Port, const void* Owner,
                         std::function<void(const TPortMapResult&)> Then) {
  if (!PortMapping || Port == 0) return false;
  if (!Mapper) Mapper = std::make_unique<TPortMapper>();
  Mapper->Map(Port, Owner, [this, Then = std::move(Then)](const TPortMapResult& R) {
    if (OnPortMapping) {
      TEventScope scope(EventDepth);
      // A mapping to port 4000 whose outside address is unknown is reported as "?:4000", a failed
      // one as an empty text. ExternalIP is in host order, hence the htonl.
      const std::string external =
          R.Mapped ? (R.ExternalIP ? IPToStr(htonl(R.ExternalIP)) : std::string("?")) + ":" +
                         std::to_string(R.ExternalPort)
                   : std::string();
      OnPortMapping(this, R.InternalPort, R.Mapped, R.Method, external, R.Why);
    }
    // Runs after the handler and outside its event scope, and also when no OnPortMapping is set.
    if (Then) Then(R);
  });
  return true;
}

void TICQClient::UnmapPort(Word Port) {
  if (Mapper) Mapper->Unmap(Port);
}

// Owner serves as an identity and must be the pointer given to MapPort; for the manager's own port
// that is the manager's address.
void TICQClient::ForgetPortMapping(const void* Owner) {
  if (Mapper) Mapper->Forget(Owner);
}

void TICQClient::StopPortMapping() { Mapper.reset(); }

void TICQClient::CreateDirectControl() {
  // The old manager goes even when direct connections are now disabled; FDirectControl then stays
  // null and the direct send methods return 0.
  ResetDirectControl();
  if (DisableDirectConnections) return;
  FDirectControl = std::make_unique<TDirectControl>(UIN);
  TDirectControl& dc = *FDirectControl;
  dc.ProxyType = ProxyType;
  dc.ProxyHost = ProxyHost;
  dc.ProxyPort = ProxyPort;
  dc.ProxyAuth = ProxyAuth;
  dc.ProxyPass = ProxyPass;
  dc.ProxyUserID = ProxyUserID;
  dc.ProxyResolve = ProxyResolve;
  // Each of these callbacks looks up the client's handler when the event occurs, so handlers may
  // be set or replaced after the manager exists.
  dc.OnError = [this](TObject*, TErrorType Type, const std::string& Msg) {
    TEventScope scope(EventDepth);
    if (OnError) OnError(this, Type, Msg);
  };
  dc.OnEstablished = [this](Cardinal U) {
    TEventScope scope(EventDepth);
    if (OnDirectConnected) OnDirectConnected(this, U);
  };
  dc.OnPktDirectParse = [this](TObject*, const void* B, Cardinal L, bool In, Cardinal U) {
    TEventScope scope(EventDepth);
    if (OnPktDirectParse) OnPktDirectParse(this, B, L, In, U);
  };
  // These packets are interpreted first; the scope here also covers the handlers that
  // DecodePeerMessage calls.
  dc.OnDirectPacket = [this](TObject* Socket, Cardinal U, std::uint8_t* P, std::size_t L) {
    TEventScope scope(EventDepth);
    DecodePeerMessage(Socket, U, P, L);
  };
  dc.OnFTInit = [this](Cardinal U, Cardinal Count, Cardinal Total, Cardinal Speed,
                       const std::string& Nick) {
    TEventScope scope(EventDepth);
    if (OnFTInit) OnFTInit(this, U, Count, Total, Speed, Nick);
  };
  dc.OnFTStart = [this](const TFTStartRec& Start, const std::string& Name, Cardinal Size,
                        Cardinal Speed) {
    TEventScope scope(EventDepth);
    if (OnFTStart) OnFTStart(this, Start, Name, Size, Speed);
  };
  dc.OnFTFileData = [this](Cardinal U, const void* Data, Cardinal Len, bool Last) {
    TEventScope scope(EventDepth);
    if (OnFTFileData) OnFTFileData(this, U, Data, Len, Last);
  };
  dc.OnFTAbort = [this](Cardinal U, const std::string& Name, Cardinal Got, Cardinal Size) {
    TEventScope scope(EventDepth);
    if (OnFTAbort) OnFTAbort(this, U, Name, Got, Size);
  };
  // Sender is passed through here and in OnSendFileData, where the other events name the client
  // itself as their source.
  dc.OnSendFileStart = [this](TObject* Sender, Cardinal U, const TSendFileRec& Rec) {
    TEventScope scope(EventDepth);
    if (OnSendFileStart) OnSendFileStart(Sender, U, Rec);
  };
  // Len and Last are references, so what the handler stores in them goes back to the manager. With
  // no handler they keep the values they came with.
  dc.OnSendFileData = [this](TObject* Sender, Cardinal U, std::uint8_t* Data, Cardinal& Len,
                             bool& Last) {
    TEventScope scope(EventDepth);
    if (OnSendFileData) OnSendFileData(Sender, U, Data, Len, Last);
  };
  dc.OnSendFileFinish = [this](Cardinal U, const TSendFileRec& Rec, bool Aborted) {
    TEventScope scope(EventDepth);
    if (OnSendFileFinish) OnSendFileFinish(this, U, Rec, Aborted);
  };
  // Peers outside the home network reach the port through the router's public address.
  MapPort(static_cast<Word>(dc.Own.Port), FDirectControl.get(), nullptr);
}

void TICQClient::ResetDirectControl() {
  // Needs the manager's address and port, so it comes before release() empties FDirectControl.
  // From then on the methods here find null, even while the old object still waits to be
  // destroyed.
  if (FDirectControl) {
    ForgetPortMapping(FDirectControl.get());
    UnmapPort(static_cast<Word>(FDirectControl->Own.Port));
  }
  // Inside the manager's own events it falls silent now and goes once they have returned.
  TicqDCM::ReleaseLater(std::unique_ptr<TicqDCM>(FDirectControl.release()));
}

void TICQClient::UpdateOwnAddress() {
  if (!FDirectControl) return;
  // The address the system really uses to reach the network: the server connection's own end.
  std::uint32_t ip = GetLocalIP(Net->MainHandle());
  // 0xFFFFFFFF is not passed on as an address; the manager then keeps the one it has.
  if (ip != 0xFFFFFFFFu) FDirectControl->SetOwnAddress(ip);
}

void TICQClient::DecodePeerMessage(TObject*, Cardinal FromUIN, std::uint8_t* Packet,
                                   std::size_t Len) {
  // Packet still has its 16-bit length in front: two bytes of that and at least the command byte.
  // Parsing starts behind the length and changes the caller's buffer.
  if (Len < 3) return;
  TPeerMessage m;
  if (!ParsePeerMessage(Packet + 2, Len - 2, m)) return;
  const std::string uin = UINToText(FromUIN);
  TRawPacket out;
  switch (m.Kind) {
    case TPeerMessage::MsgAck:
      // m.Seq is the number SendFileDirect gave the request, which picks the transfer prepared for
      // this peer.
      if (m.StartFile && FDirectControl) FDirectControl->StartFileSend(FromUIN, m.Port, m.Seq);
      if (m.FileRefused) {
        // The files stay here: the connection prepared for them goes, and the user hears why.
        if (FDirectControl) FDirectControl->DropPreparedFileSend(FromUIN, m.Seq);
        if (OnFTRefused) OnFTRefused(this, FromUIN, m.Text);
      }
      // Reported for file answers and away replies too, after the file handling above.
      if (OnDirectPacketAck) OnDirectPacketAck(this, m.Seq);
      if (m.AutoReply && OnAutoMsgResponse) OnAutoMsgResponse(this, uin, m.Seq, 0, m.Text);
      return;
    case TPeerMessage::MsgText:
      if (OnMessageRecv) OnMessageRecv(this, m.Text, uin);
      break;
    case TPeerMessage::MsgAwayRequest:
      // Answered at once with the client's own text, without asking a handler. The type word and
      // sequence go back so that the peer can match the reply.
      BuildPeerAutoReply(out, AutoAwayMessage, m.TypeWord, m.Seq);
      if (FDirectControl) FDirectControl->SendOverMessageConnection(FromUIN, out);
      return;
    case TPeerMessage::MsgContacts:
      // The list may be moved out, because NeedsPeerAck below looks at just the command and the
      // kind.
      if (OnContactListRecv) OnContactListRecv(this, uin, std::move(m.ContactList));
      break;
    case TPeerMessage::MsgURL:
      if (OnURLRecv) OnURLRecv(this, m.Description, m.URLText, uin);
      break;
    case TPeerMessage::MsgContactsRequest:
      if (OnContactListRequest) OnContactListRequest(this, uin, m.Text);
      break;
    case TPeerMessage::MsgFileRequest: {
      TFTRequestRec rec;
      // Makes AnswerFTRequest reply over the peer connection, under the sequence stored below,
      // instead of through the server. That reply also acknowledges the request, so none is sent
      // here.
      rec.ThroughServer = false;
      rec.UIN = FromUIN;
      rec.Description = m.Description;
      rec.FileName = m.FileName;
      rec.FileSize = m.FileSize;
      rec.Seq = m.Seq;
      rec.Port = m.Port;
      if (OnFTRequest) OnFTRequest(this, rec);
      return;
    }
    case TPeerMessage::MsgOther:
      break;
  }
  // The handler may have signed off meanwhile: then there is no connection to answer on.
  if (!NeedsPeerAck(m) || !FDirectControl) return;
  BuildPeerAck(out, m.Seq);
  FDirectControl->SendOverMessageConnection(FromUIN, out);
}

Word TICQClient::SendMessageDirect(Cardinal ToUIN, const std::string& Msg, bool WithGUID) {
  if (!FDirectControl) return 0;
  TRawPacket p;
  // The number is used up even if sending fails, so the numbers a peer sees can have gaps.
  Word id = BuildPeerMessage(p, Msg, WithGUID, DirectSeq, FUTF8Contacts.count(ToUIN) > 0);
  return FDirectControl->SendOverMessageConnection(ToUIN, p) ? id : 0;
}

Word TICQClient::SendContactsDC(Cardinal ToUIN, const TStringList& Contacts) {
  if (!FDirectControl) return 0;
  TRawPacket p;
  Word id = BuildPeerContacts(p, Contacts, DirectSeq);
  return FDirectControl->SendOverMessageConnection(ToUIN, p) ? id : 0;
}

Word TICQClient::RequestContactsDC(Cardinal ToUIN, const std::string& Reason) {
  if (!FDirectControl) return 0;
  TRawPacket p;
  Word id = BuildPeerContactsRequest(p, Reason, DirectSeq);
  return FDirectControl->SendOverMessageConnection(ToUIN, p) ? id : 0;
}

Word TICQClient::RequestAwayMsgDirect(Cardinal ToUIN, Byte MsgType) {
  // Requests outside the five away kinds are turned down before a number is taken.
  if (!FDirectControl || MsgType < 0xE8 || MsgType > 0xEC) return 0;
  TRawPacket p;
  Word id = BuildPeerAwayRequest(p, MsgType, DirectSeq);
  return FDirectControl->SendOverMessageConnection(ToUIN, p) ? id : 0;
}

bool TICQClient::DirectConnectionEstablished(Cardinal ToUIN) {
  if (!FDirectControl) return false;
  // Kept to compare afterwards, not to be used: the manager may have been replaced during the
  // wait.
  TDirectControl* dc = FDirectControl.get();
  bool ok = dc->EnsureMessageConnection(ToUIN);
  // The wait serves the loop: a handler inside it may have signed off.
  return ok && FDirectControl.get() == dc;
}

bool TICQClient::DirectConnectionOpen(Cardinal ToUIN) const {
  return FDirectControl && FDirectControl->MessageConnectionUp(ToUIN);
}

bool TICQClient::ConnectDirect(Cardinal ToUIN) {
  return FDirectControl && FDirectControl->StartMessageConnection(ToUIN);
}

Word TICQClient::SendFileDirect(Cardinal ToUIN, const std::string& FileNames,
                                const std::string& Description) {
  if (!FDirectControl) return 0;
  TSendFileRec rec;
  rec.UIN = ToUIN;
  TStringList lines;  // one path per line
  lines.SetText(FileNames);
  // 64 bits wide so that the sum cannot wrap: two files of 3 GB each fit the limit alone, but
  // their total of 6 GB is refused below.
  std::uint64_t total = 0;
  for (const std::string& line : lines.Strings()) {
    if (line.empty()) continue;
    // Only regular files that the 32-bit sizes of the protocol can announce.
    struct stat st {};
    // One unusable path gives up the whole offer, before a port is looked for or a number is
    // taken.
    if (stat(line.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFull)
      return 0;
    total += static_cast<std::uint64_t>(st.st_size);
    rec.Files.push_back(line);
  }
  if (rec.Files.empty() || total > 0xFFFFFFFFull) return 0;
  rec.FileCount = static_cast<Cardinal>(rec.Files.size());
  // Needs the filled Files list and comes before the request is built, which reads rec.FileName;
  // nothing else in this method sets that name.
  SelectSendFile(rec, 0);
  rec.Description = Description;
  rec.TotalBytes = static_cast<Cardinal>(total);
  rec.Port = FindFreePort();
  rec.Speed = 100;
  TRawPacket p;
  Word id = BuildPeerFileRequest(p, rec, DirectSeq);
  // Prepared before the request goes out, so that a quick answer already finds the transfer under
  // this number.
  FDirectControl->PrepareFileSend(ToUIN, rec, id);
  return FDirectControl->SendOverMessageConnection(ToUIN, p) ? id : 0;
}

bool TICQClient::AnswerFTRequest(const TFTRequestRec& RequestRec, bool Accept,
                                 const std::string& Reason) {
  if (DisableDirectConnections) return false;
  TRawPacket p;
  // A refusal through the server needs a login but no manager, so it is handled before the test of
  // FDirectControl.
  if (RequestRec.ThroughServer && !Accept) {
    if (!FLoggedIn) return false;
    BuildFileDeclineRelay(p, RequestRec.Cookie1, static_cast<std::uint16_t>(RequestRec.Cookie2),
                          RequestRec.Seq, RequestRec.UIN, RequestRec.Description,
                          RequestRec.FileName, RequestRec.FileSize, RequestRec.Port, Reason,
                          FFlapSeq);
    Send(p);
    return true;
  }
  if (!FDirectControl) return false;
  if (!Accept) {
    // A refusal announces no port: nothing listens for a transfer that will not come.
    BuildPeerFileAnswer(p, RequestRec, 0, false, Reason);
    return FDirectControl->SendOverMessageConnection(RequestRec.UIN, p);
  }
  Word port = RequestRec.Port;
  // The receiving side is set up before the answer goes out, since the peer may connect as soon as
  // it reads the port. If this fails, no acceptance is sent.
  if (!FDirectControl->PrepareFileReceive(RequestRec.UIN, port, RequestRec)) {
    TEventScope scope(EventDepth);
    if (OnError) OnError(this, E_PEERSETUP, ErrorText(FErrorLanguage, ERR_FT_ADD_USER));
    return false;
  }
  // The acceptance goes back the way the request came. The manager is needed in both cases,
  // because it does the receiving.
  if (RequestRec.ThroughServer) {
    if (!FLoggedIn) return false;
    BuildFileAcceptRelay(p, RequestRec.Cookie1, static_cast<std::uint16_t>(RequestRec.Cookie2),
                         RequestRec.Seq, RequestRec.UIN, RequestRec.Description,
                         RequestRec.FileName, RequestRec.FileSize, port, FFlapSeq);
    Send(p);
    return true;
  }
  BuildPeerFileAnswer(p, RequestRec, port, true, Reason);
  return FDirectControl->SendOverMessageConnection(RequestRec.UIN, p);
}

// Tells the sender to begin: StartRec supplies the peer and the values that BuildFileStartAck
// hands back.
bool TICQClient::StartFileReceive(const TFTStartRec& StartRec) {
  if (!FDirectControl) return false;
  TRawPacket p;
  BuildFileStartAck(p, StartRec);
  return FDirectControl->SendOverReceiveConnection(StartRec.UIN, p);
}

// Sending and receiving have separate connections per peer, so stopping one leaves the other to
// CancelFileReceive.
void TICQClient::StopFileSend(Cardinal ToUIN) {
  if (FDirectControl) FDirectControl->CloseSendConnection(ToUIN);
}

void TICQClient::CancelFileReceive(Cardinal FromUIN) {
  if (FDirectControl) FDirectControl->CloseReceiveConnection(FromUIN);
}

}  // namespace zv
