/*
 * Turns recorded packets into table rows and a selected row into a hex dump. AddServerPacket and
 * AddDirectPacket keep a copy of at most 8192 bytes, work out the column texts once and hand both
 * to the list model, which drops its oldest row when full. Selecting a row passes its packet to
 * DumpOf. The menu switches only emit DumpSwitched: the two Add methods record whatever they are
 * given, so the receiver of the signal has to honour the switches.
 */
#include "app/PktDump.h"

#include <QAction>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeView>

#include "protocol/PacketNames.h"
#include "protocol/Wire.h"

namespace zv::app {

namespace {

// The order here, in Widths and in the Columns indexes filled by the Add methods must agree. The
// macro only marks a text for translation; headerData looks it up with tr() at run time.
const char* const Captions[TPacketListModel::ColumnCount] = {
    QT_TRANSLATE_NOOP("zv::app::TPacketListModel", "Coming"),
    QT_TRANSLATE_NOOP("zv::app::TPacketListModel", "Channel"),
    QT_TRANSLATE_NOOP("zv::app::TPacketListModel", "Length"),
    "Seq",
    "SNAC",
    "CMD"};
const int Widths[TPacketListModel::ColumnCount] = {48, 64, 75, 80, 225, 120};

// The cast keeps bytes from 0x80 up positive: 0xFF gives 255, where a signed char would turn into
// a huge unsigned value. The index is not checked, so callers test the size first.
unsigned Byte(const QByteArray& B, int I) { return static_cast<std::uint8_t>(B[I]); }
std::string_view View(const QByteArray& B) {
  return std::string_view(B.constData(), static_cast<std::size_t>(B.size()));
}
unsigned BE16At(const QByteArray& B, int I) {
  return GetBE16(View(B), static_cast<std::size_t>(I));
}
unsigned LE16At(const QByteArray& B, int I) {
  return GetLE16(View(B), static_cast<std::size_t>(I));
}
// Digits is a minimum width, padded with zeros: 0x2A with 4 digits gives "002a".
QString Hex(unsigned V, int Digits) {
  return QStringLiteral("%1").arg(V, Digits, 16, QLatin1Char('0'));
}
QString Text(const std::string& S) { return QString::fromStdString(S); }

}  // namespace

// ---- The list -----------------------------------------------------------------------------------

int TPacketListModel::rowCount(const QModelIndex& Parent) const {
  // The table is flat, so a row reports no children when the tree view asks for them.
  return Parent.isValid() ? 0 : static_cast<int>(Packets.size());
}

int TPacketListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TPacketListModel::data(const QModelIndex& Index, int Role) const {
  if (Role != Qt::DisplayRole || !Index.isValid() || Index.row() >= rowCount()) return {};
  return Packets[static_cast<size_t>(Index.row())].Columns[Index.column()];
}

QVariant TPacketListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
      Section >= ColumnCount)
    return {};
  return tr(Captions[Section]);
}

// Bound must be at least 1, since a full list gives up its first row before the new one is added.
// Each change has its own begin/end pair, so the view's row numbers keep matching the deque. With
// a bound of 10000, row 0 goes and the new packet becomes row 9999.
void TPacketListModel::Append(TPacket Packet, int Bound) {
  if (static_cast<int>(Packets.size()) >= Bound) {  // the oldest goes
    beginRemoveRows({}, 0, 0);
    Packets.pop_front();
    endRemoveRows();
  }
  int row = static_cast<int>(Packets.size());
  beginInsertRows({}, row, row);
  Packets.push_back(std::move(Packet));
  endInsertRows();
}

void TPacketListModel::Clear() {
  // An empty list needs no reset of the attached views.
  if (Packets.empty()) return;
  beginResetModel();
  Packets.clear();
  endResetModel();
}

// ---- The window ---------------------------------------------------------------------------------

TPktDumpForm::TPktDumpForm(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName(QStringLiteral("PktDumpForm"));
  setWindowTitle(tr("Packet Dump"));
  Model = new TPacketListModel(this);
  PacketsListView = new QTreeView;
  PacketsListView->setObjectName(QStringLiteral("PacketsListView"));
  PacketsListView->setModel(Model);
  PacketsListView->setRootIsDecorated(false);
  // Lets the view skip measuring each row, which matters with thousands of packets.
  PacketsListView->setUniformRowHeights(true);
  PacketsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  PacketsListView->setSelectionMode(QAbstractItemView::SingleSelection);
  PacketsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int c = 0; c < TPacketListModel::ColumnCount; ++c)
    PacketsListView->header()->resizeSection(c, Widths[c]);
  PacketMemo = new QPlainTextEdit;
  PacketMemo->setObjectName(QStringLiteral("PacketMemo"));
  PacketMemo->setReadOnly(true);
  PacketMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  PacketMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  PacketMemo->setWordWrapMode(QTextOption::WordWrap);
  PacketMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  PacketMemo->setPlaceholderText(
      tr("Пакеты записываются, только пока это включено: меню Parsing - Packets (пакеты сервера) "
         "и Direct Packets (прямые соединения). Выберите строку списка, чтобы увидеть пакет."));
  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(PacketsListView);
  splitter->addWidget(PacketMemo);
  splitter->setSizes({236, 231});
  setCentralWidget(splitter);

  QMenu* parsing = menuBar()->addMenu(tr("Parsing"));
  PacketsMenuItem = parsing->addAction(tr("Packets"));
  PacketsMenuItem->setCheckable(true);
  DirectPacketsMenuItem = parsing->addAction(tr("Direct Packets"));
  DirectPacketsMenuItem->setCheckable(true);
  QMenu* list = menuBar()->addMenu(tr("List"));
  ClearMenuItem = list->addAction(tr("Clear"));
  // Both switches share this handler, so the signal carries the state of the pair whichever one
  // was toggled.
  auto switched = [this] {
    emit DumpSwitched(PacketsMenuItem->isChecked(), DirectPacketsMenuItem->isChecked());
  };
  connect(PacketsMenuItem, &QAction::toggled, this, switched);
  connect(DirectPacketsMenuItem, &QAction::toggled, this, switched);
  connect(ClearMenuItem, &QAction::triggered, this, [this] { Model->Clear(); });
  // Only a row that becomes selected is dumped; deselecting leaves the dump as it was.
  connect(PacketsListView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& Current) {
            // The view shows the model with no sorting or filtering between them, so its row
            // number indexes the packets directly.
            if (Current.isValid()) PacketMemo->setPlainText(DumpOf(Model->Packet(Current.row())));
          });
  resize(640, 467);
}

QString TPktDumpForm::DumpOf(const TPacketListModel::TPacket& Packet) {
  const QByteArray& b = Packet.Bytes;
  int count = static_cast<int>(b.size());
  // A server frame is dumped up to its own end: 6 header bytes plus the length stored at offset 4.
  // A length of 10 gives 16 bytes, even if more were recorded. Direct packets lack this header and
  // are dumped whole.
  if (!Packet.Direct && b.size() >= 6)
    count = std::min<int>(count, static_cast<int>(BE16At(b, 4)) + 6);
  // This limit also keeps the count within the 16 bits that HexDump is given.
  count = std::min(count, 8192);
  // DEL stands for itself in the dump's text, but no font has a glyph for it: shown as ".".
  return Text(HexDump(b.constData(), static_cast<std::uint16_t>(count)))
      .remove(u'\r')
      .replace(QChar(0x7F), u'.');
}

void TPktDumpForm::AddServerPacket(const QByteArray& Frame, bool Incoming) {
  TPacketListModel::TPacket p;
  // The copy may still share its data with Frame; the non-const data() call below detaches it, so
  // masking leaves the caller's bytes alone.
  p.Bytes = Frame.left(8192);
  // A password never stays in a copy.
  MaskPassword(reinterpret_cast<std::uint8_t*>(p.Bytes.data()),
               static_cast<size_t>(p.Bytes.size()));
  const QByteArray& b = p.Bytes;
  p.Columns[0] = Incoming ? QStringLiteral("in") : QStringLiteral("out");
  // A frame shorter than its header still gets a row, with only the direction filled in.
  if (b.size() >= 6) {
    // The length shown is the one the header states, not the number of bytes kept.
    unsigned channel = Byte(b, 1), length = BE16At(b, 4);
    p.Columns[1] = QString::number(channel);
    p.Columns[2] = QString::number(length);
    p.Columns[3] = QStringLiteral("0x") + Hex(BE16At(b, 2), 4);
    // Family and subtype take bytes 6 to 9, hence the size test. Bytes 00 04 00 07 there show as
    // "SNAC(04,07)".
    if (channel == 2 && b.size() >= 10) {
      unsigned family = BE16At(b, 6), subtype = BE16At(b, 8);
      QString snac = QStringLiteral("SNAC(") + Hex(family, 2) + u',' + Hex(subtype, 2) + u')';
      // These two subtypes carry a further type and subtype, little-endian unlike the header, at
      // offsets 26 and 30. The last byte read is 31, so 32 are needed.
      if (family == 0x15 && (subtype == 2 || subtype == 3) && b.size() >= 32)
        snac += QStringLiteral(" [") +
                Text(MetaPacketName(static_cast<std::uint16_t>(LE16At(b, 26)),
                                    static_cast<std::uint16_t>(LE16At(b, 30)))) +
                u']';
      p.Columns[4] = snac;
      p.Columns[5] =
          Text(PacketName(static_cast<std::uint16_t>(family), static_cast<std::uint16_t>(subtype)));
    } else if (channel == 1 && length > 35) {
      // The ending is tested before the length, so a 264-byte body ending in "us" is named
      // CLI_IDENT. With neither sign the name stays empty.
      if (b.endsWith("us"))
        p.Columns[5] = QStringLiteral("CLI_IDENT");
      else if (length == 264)
        p.Columns[5] = QStringLiteral("CLI_COOKIE");
    } else if (channel == 4 && length == 0) {
      p.Columns[5] = Incoming ? QStringLiteral("SRV_GOODBYE") : QStringLiteral("CLI_GOODBYE");
    } else if (channel == 4 && Incoming) {
      // Must come before the length 4 test below, or a short incoming channel 4 frame would be
      // named SRV_HELLO.
      p.Columns[5] = length <= 270 ? QStringLiteral("SRV_GOODBYE") : QStringLiteral("SRV_COOKIE");
    } else if (length == 4) {
      p.Columns[5] = Incoming ? QStringLiteral("SRV_HELLO") : QStringLiteral("CLI_HELLO");
    } else {
      p.Columns[5] = QStringLiteral("none");
    }
  }
  // The move empties p, and b refers into it, so neither may be read after this.
  Model->Append(std::move(p), MaxPackets);
}

void TPktDumpForm::AddDirectPacket(const QByteArray& Packet, bool Incoming) {
  TPacketListModel::TPacket p;
  p.Bytes = Packet.left(8192);
  p.Direct = true;
  p.Columns[0] = Incoming ? QStringLiteral("in") : QStringLiteral("out");
  p.Columns[1] = QStringLiteral("DIRECT");
  // The full size is shown, even where the kept copy was cut. Column 3 stays empty, as no sequence
  // number is read here.
  p.Columns[2] = QString::number(Packet.size());
  // The command byte follows the two-byte length word, so it exists only from 3 bytes up.
  if (p.Bytes.size() >= 3) {
    p.Columns[4] = QStringLiteral("0x") + Hex(Byte(p.Bytes, 2), 2);
    p.Columns[5] = Text(PeerPacketName(static_cast<std::uint8_t>(Byte(p.Bytes, 2))));
  }
  Model->Append(std::move(p), MaxPackets);
}

}  // namespace zv::app
