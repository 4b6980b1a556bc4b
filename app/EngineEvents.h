#pragma once

// The engine's events as Qt signals: each engine callback is bound once, here, and emitted with
// the application's texts (QString) and value records (AppRecords.h) instead of the engine's
// byte strings and positional parameters. Windows connect to what they need; the engine's
// reports arrive on the main thread, so connections are direct and a handler runs inside the
// engine's event: it must not wait (no modal dialog, no nested loop).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "app/AppRecords.h"
#include "engine/ICQClient.h"

namespace zv::app {

class TEngineEvents : public QObject {
  Q_OBJECT
 public:
  // Binds every event of Engine (replacing what was bound before).
  TEngineEvents(TICQClient& Engine, QObject* Parent = nullptr);
  // Packets are copied for the dump only while somebody records them.
  bool DumpServerPackets = false;
  bool DumpDirectPackets = false;

 signals:
  void Login();
  void LogOff();
  void ConnectionFailed();
  void NewUINRegistered(const QString& UIN);
  void NewUINRefused();
  void Error(TErrorType Kind, const QString& Text);
  void TLSFirstUse(const QString& Server, const QString& Fingerprint);
  void ServerListRecv(const TServerList& Records);
  void SSLChangeResponse(Word Code);
  void StatusChange(const QString& UIN, Cardinal Status);
  void UserOffline(const QString& UIN);
  void OnlineInfo(const TOnlineInfo& Info);
  void Typing(const QString& UIN, int State);
  void PresenceExtra(const QString& UIN, const QString& Note, int IdleMinutes);
  void MessageRecv(const QString& Msg, const QString& UIN);
  void OfflineMsgRecv(const QString& Msg, const QString& UIN);
  void URLRecv(const QString& Description, const QString& URL, const QString& UIN);
  void OfflineURLRecv(const QString& Description, const QString& URL, const QString& UIN);
  void ContactListRequest(const QString& UIN, const QString& Reason);
  void ContactListRecv(const QString& UIN, const QStringList& Contacts);
  void AuthResponse(const QString& UIN, bool Granted, const QString& Reason);
  void AuthRequest(const QString& UIN, const QString& Reason);
  void AddedYou(const QString& UIN);
  void UserInfo(const TUserInfo& Info);
  void UserFound(const TFoundUser& User);
  void UserNotFound();
  void MsgAck(const QString& UIN, Word ID);
  void AdvancedMsgAck(const QString& UIN, Word ID, Byte AcceptType, const QString& AcceptMsg);
  void DirectPacketAck(Word ID);
  void AutoMsgResponse(const QString& UIN, Word ID, Byte RespStatus, const QString& Msg);
  void UnregisterOk();
  void UnregisterBadPassword();
  void AuthorizationChangedOk();
  void InfoChanged(TInfoType InfoType, bool ChangedOk);
  void SMSAck(const QString& Source, const QString& Network, const QString& MsgId,
              bool Deliverable);
  void SMSRefused();
  void SMSReply(const QString& Source, const QString& SmsSender, const QString& Time,
                const QString& Text);
  void FTRequest(const TFTRequestRec& Request);
  // File transfer with today's clients (OFT): each step of one, and its end.
  void OFTStep(const QString& UIN, bool Sending, const QString& Step);
  void PortMapping(int Port, bool Mapped, const QString& Method, const QString& External,
                   const QString& Why);
  void OFTFinish(const QString& UIN, bool Sending, bool Completed, const QString& Detail);
  void FTStart(const TFTStartRec& Start, const QString& FileName, Cardinal FileSize);
  void FTAbort(const QString& UIN, const QString& FileName);
  void SendFileFinish(const QString& UIN, bool Aborted);
  void PktParse(const QByteArray& Packet, bool Incoming);
  void PktDirectParse(const QByteArray& Packet, bool Incoming, const QString& UIN);
  // A contact's direct message connection is up.
  void DirectConnected(const QString& UIN);
  // File transfer on the direct connections: the data handlers answer before they return.
  void FTFileData(const QString& UIN, const void* Data, Cardinal Len, bool Last);
  void FTRefused(const QString& UIN, const QString& Reason);
  void SendFileStart(const QString& UIN, const TSendFileRec& Rec);
  // Len and Last are the handler's answer: the bytes put into Data, and whether they end the file.
  void SendFileData(const QString& UIN, std::uint8_t* Data, Cardinal& Len, bool& Last);

 private:
  static QString Q(const std::string& Text);
};

}  // namespace zv::app
