#pragma once

// The rows of the contact list: a caption and eight sub-items per row (UIN, group, mobile, port,
// internal and external address, protocol version, list marks). Every view style shows this one
// model; the image of a row is asked of the main window each time the row is drawn.

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <array>
#include <functional>
#include <vector>

namespace zv::app {

struct TContactRow {
  QString Caption;
  std::array<QString, 8> SubItems;  // 0: UIN, 1: group, 2: mobile, 3: port, 4: internal IP,
                                    // 5: external IP, 6: protocol version, 7: marks
  const QString& UIN() const { return SubItems[0]; }
  // A buddy's nick can be edited in place; a list entry's caption is no nick.
  bool Editable = true;
  QString Note;          // the status note of its presence, shown under the nick
  qint64 IdleSince = 0;  // since when it has been idle (seconds since the epoch), 0: not
};

class TContactListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int ColumnCount = 9;

  explicit TContactListModel(QObject* Parent = nullptr);

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;

  // The image of a row by its UIN (an index into Images), and the tip of a row.
  std::function<int(const TContactRow&)> ImageIndex;
  std::vector<QIcon> Images;

  // Rebuilding: Begin, Append for every row, End (one reset of the views).
  void BeginFill();
  void Append(TContactRow Row);
  void EndFill();
  void Clear();

  const TContactRow& Row(int R) const { return Rows[static_cast<size_t>(R)]; }
  int Count() const { return static_cast<int>(Rows.size()); }
  void SetSubItem(int R, int Sub, const QString& Text);
  void SetCaption(int R, const QString& Caption);
  void RefreshImage(int R);
  void SetPresenceExtra(int R, const QString& Note, qint64 IdleSince);
  // Reorders the rows stably by their keys (Keys[i] belongs to row i; rows with equal keys keep
  // their order); selections and current rows follow their rows.
  template <class TKey>
  void SortByKeys(std::vector<TKey> Keys);

 signals:
  // The user renamed a row in place.
  void CaptionEdited(int Row, const QString& NewCaption);

 private:
  void Reorder(const std::vector<int>& Order);
  std::vector<TContactRow> Rows;
};

template <class TKey>
void TContactListModel::SortByKeys(std::vector<TKey> Keys) {
  std::vector<int> order(Rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int A, int B) {
    return Keys[static_cast<size_t>(A)] < Keys[static_cast<size_t>(B)];
  });
  Reorder(order);
}

}  // namespace zv::app
