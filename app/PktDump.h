#pragma once

// The packet dump window: one row per packet sent or received on the server connection or on a
// direct connection, and the hexadecimal dump of the row selected. Its two switches decide
// whether the main window records server packets and direct packets at all (both off at start).
// It keeps the newest MaxPackets packets (the oldest go), and a packet that carries a password
// is kept with those bytes masked.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMainWindow>
#include <QStringList>
#include <deque>

class QAction;
class QPlainTextEdit;
class QTreeView;

namespace zv::app {

class TPacketListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int ColumnCount = 6;
  struct TPacket {
    QByteArray Bytes;  // the frame or the direct packet, as recorded
    bool Direct = false;
    QString Columns[ColumnCount];
  };
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  void Append(TPacket Packet, int Bound);
  void Clear();
  const TPacket& Packet(int Row) const { return Packets[static_cast<size_t>(Row)]; }

 private:
  std::deque<TPacket> Packets;
};

class TPktDumpForm : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int MaxPackets = 10000;

  explicit TPktDumpForm(QWidget* Parent = nullptr);

  // A FLAP frame of the server connection, as the engine reports it.
  void AddServerPacket(const QByteArray& Frame, bool Incoming);
  // A packet of a direct connection (its length word and body).
  void AddDirectPacket(const QByteArray& Packet, bool Incoming);
  TPacketListModel& Packets() { return *Model; }
  // The dump text of the packet in Row.
  static QString DumpOf(const TPacketListModel::TPacket& Packet);

  QTreeView* PacketsListView;
  QPlainTextEdit* PacketMemo;
  QAction* PacketsMenuItem;
  QAction* DirectPacketsMenuItem;
  QAction* ClearMenuItem;

 signals:
  // The switches changed: what the main window is to record from now on.
  void DumpSwitched(bool ServerPackets, bool DirectPackets);

 private:
  TPacketListModel* Model;
};

}  // namespace zv::app
