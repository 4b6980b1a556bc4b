/*
 * Serves the contact rows to Qt's views as a flat table and signals changes to single cells, so
 * that views need not be rebuilt for them. Column 0 is the caption and columns 1 to 8 are
 * sub-items 0 to 7, hence the shifts by one. A rebuild runs BeginFill, Append per row and EndFill
 * inside one model reset; the setters change rows between rebuilds. An in-place rename is only
 * emitted as CaptionEdited, and the row keeps its text until SetCaption is called. Sorting hands
 * an order of old row numbers to Reorder, which moves rows and persistent indexes together.
 */
#include "app/ContactListModel.h"

#include <QDateTime>
#include <algorithm>

namespace zv::app {

namespace {
// Only marked for translation here; headerData() translates at each request, so the headers follow
// the translator installed at that time.
const char* const Captions[TContactListModel::ColumnCount] = {
    QT_TRANSLATE_NOOP("zv::app::TContactListModel", "Статус/Ник"),
    "UIN",
    QT_TRANSLATE_NOOP("zv::app::TContactListModel", "Группа"),
    QT_TRANSLATE_NOOP("zv::app::TContactListModel", "Мобильный"),
    QT_TRANSLATE_NOOP("zv::app::TContactListModel", "Порт"),
    "Internal IP",
    "External IP",
    "Protocol Version",
    "Attr"};
}

TContactListModel::TContactListModel(QObject* Parent) : QAbstractTableModel(Parent) {}

int TContactListModel::rowCount(const QModelIndex& Parent) const {
  // A table has no children: a valid parent must give 0, or a view could take the cells for tree
  // nodes.
  return Parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TContactListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TContactListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= Count()) return {};
  const TContactRow& row = Rows[static_cast<size_t>(Index.row())];
  int column = Index.column();
  switch (Role) {
    case Qt::DisplayRole:
      // The note in a line of its own under the nick.
      if (column == 0 && !row.Note.isEmpty())
        return row.Caption + u'\n' + row.Note.left(80).replace(u'\n', u' ');
      return column == 0 ? row.Caption : row.SubItems[static_cast<size_t>(column - 1)];
    // The bare caption, without the note that DisplayRole may add, so that an editor opens on the
    // nick alone.
    case Qt::EditRole:
      return column == 0 ? row.Caption : row.SubItems[static_cast<size_t>(column - 1)];
    case Qt::DecorationRole: {
      if (column != 0 || !ImageIndex) return {};
      int image = ImageIndex(row);
      // An index outside Images, -1 for instance, means a row without an icon.
      if (image < 0 || image >= static_cast<int>(Images.size())) return {};
      return Images[static_cast<size_t>(image)];
    }
    case Qt::ToolTipRole: {
      QString tip = row.UIN() + QStringLiteral(" [") + row.SubItems[1] + u']';
      if (!row.Note.isEmpty()) tip += u'\n' + row.Note;
      if (row.IdleSince > 0) {
        // A start time ahead of the local clock counts as 0 minutes. 135 minutes are shown as 2 h
        // 15 min.
        const qint64 minutes =
            std::max<qint64>(0, QDateTime::currentSecsSinceEpoch() - row.IdleSince) / 60;
        tip += u'\n' + (minutes < 60
                            ? tr("Бездействует %1 мин").arg(minutes)
                            : tr("Бездействует %1 ч %2 мин").arg(minutes / 60).arg(minutes % 60));
      }
      return tip;
    }
    default:
      return {};
  }
}

bool TContactListModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (Role != Qt::EditRole || !Index.isValid() || Index.column() != 0 || Index.row() >= Count())
    return false;
  QString caption = Value.toString();
  const TContactRow& row = Rows[static_cast<size_t>(Index.row())];
  if (!row.Editable || caption == row.Caption) return false;
  emit CaptionEdited(Index.row(), caption);
  return true;
}

QVariant TContactListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
      Section >= ColumnCount)
    return {};
  return tr(Captions[Section]);
}

Qt::ItemFlags TContactListModel::flags(const QModelIndex& Index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(Index);
  if (Index.isValid() && Index.column() == 0 && Index.row() < Count() &&
      Rows[static_cast<size_t>(Index.row())].Editable)
    f |= Qt::ItemIsEditable;
  return f;
}

void TContactListModel::BeginFill() {
  // Views must not read rows until EndFill() closes the reset, so the two calls have to be paired.
  beginResetModel();
  Rows.clear();
}

void TContactListModel::Append(TContactRow Row) { Rows.push_back(std::move(Row)); }

void TContactListModel::EndFill() { endResetModel(); }

void TContactListModel::Clear() {
  if (Rows.empty()) return;
  beginResetModel();
  Rows.clear();
  endResetModel();
}

void TContactListModel::SetSubItem(int R, int Sub, const QString& Text) {
  if (R < 0 || R >= Count() || Sub < 0 || Sub >= 8) return;
  QString& cell = Rows[static_cast<size_t>(R)].SubItems[static_cast<size_t>(Sub)];
  if (cell == Text) return;
  cell = Text;
  QModelIndex at = index(R, Sub + 1);
  emit dataChanged(at, at, {Qt::DisplayRole});
  // The group is also part of the tooltip, which data() gives for column 0 too.
  if (Sub == 1) emit dataChanged(index(R, 0), index(R, 0), {Qt::ToolTipRole});
}

void TContactListModel::SetCaption(int R, const QString& Caption) {
  if (R < 0 || R >= Count()) return;
  Rows[static_cast<size_t>(R)].Caption = Caption;
  QModelIndex at = index(R, 0);
  emit dataChanged(at, at, {Qt::DisplayRole});
}

void TContactListModel::RefreshImage(int R) {
  if (R < 0 || R >= Count()) return;
  // The image is not stored in the row: this signal makes the views ask ImageIndex again.
  QModelIndex at = index(R, 0);
  emit dataChanged(at, at, {Qt::DecorationRole});
}

void TContactListModel::SetPresenceExtra(int R, const QString& Note, qint64 IdleSince) {
  if (R < 0 || R >= Count()) return;
  TContactRow& row = Rows[static_cast<size_t>(R)];
  if (row.Note == Note && row.IdleSince == IdleSince) return;
  row.Note = Note;
  row.IdleSince = IdleSince;
  emit dataChanged(index(R, 0), index(R, 0), {Qt::DisplayRole, Qt::ToolTipRole});
}

// Order[new row] is the old row, and it must name each row exactly once, as rows are moved out of
// Rows. An order that changes nothing returns before any signal.
void TContactListModel::Reorder(const std::vector<int>& Order) {
  bool same = true;
  for (size_t i = 0; i < Order.size() && same; ++i) same = Order[i] == static_cast<int>(i);
  if (same) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The inverse, old row to new: Order {2, 0, 1} gives {1, 2, 0}, so a selection on old row 2
  // moves to row 0.
  std::vector<int> newRowOf(Order.size());
  for (size_t i = 0; i < Order.size(); ++i)
    newRowOf[static_cast<size_t>(Order[i])] = static_cast<int>(i);
  // Read after layoutAboutToBeChanged, because views may create persistent indexes in answer to
  // it.
  QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& old : from)
    to << index(newRowOf[static_cast<size_t>(old.row())], old.column());
  std::vector<TContactRow> sorted;
  sorted.reserve(Rows.size());
  for (int r : Order) sorted.push_back(std::move(Rows[static_cast<size_t>(r)]));
  Rows = std::move(sorted);
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace zv::app
