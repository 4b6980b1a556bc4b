// The contact list view of the main window: one row per contact with its image, nick and
// details, the sort modes, the view styles and the commands on the selected contact.

#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeView>
#include <algorithm>

#include "app/ChatUnit.h"
#include "app/GroupsUnit.h"
#include "app/MessageBox.h"
#include "app/VeltUnit.h"
#include "platform/CodePage.h"
#include "protocol/CodeTables.h"
#include "protocol/ListPackets.h"

namespace zv::app {

void TVeltForm::CreateListViews() {
  Model = new TContactListModel(this);
  Model->ImageIndex = [this](const TContactRow& Row) { return ContactsListViewGetImageIndex(Row); };
  const char* const images[ListImageCount] = {"S_ONLINE",   "S_FFC",   "S_AWAY",      "S_NA",
                                              "S_OCCUPIED", "S_DND",   "S_INVISIBLE", "S_OFFLINE",
                                              "S_NOAUTH",   "S_EVENT", "MAINICON"};
  for (const char* name : images) Model->Images.push_back(StatusIcon(name));
  connect(Model, &TContactListModel::CaptionEdited, this, &TVeltForm::ContactsListViewEdited);

  ListStack = new QStackedWidget(this);
  ListStack->setObjectName(QStringLiteral("ContactsListView"));
  ReportView = new QTreeView(ListStack);
  ReportView->setObjectName(QStringLiteral("ContactsReportView"));
  ReportView->setRootIsDecorated(false);
  ReportView->setUniformRowHeights(true);
  ReportView->setAllColumnsShowFocus(true);
  ReportView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ReportView->setSelectionMode(QAbstractItemView::SingleSelection);
  ReportView->setEditTriggers(QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::SelectedClicked);
  ReportView->setModel(Model);
  ReportView->setIconSize(QSize(16, 16));
  QHeaderView* header = ReportView->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  // The classic widths, widened where a caption (or a full mobile number) would be cut.
  const int widths[TContactListModel::ColumnCount] = {102, 68, 70, 100, 48, 80, 80, 64, 32};
  for (int c = 0; c < TContactListModel::ColumnCount; ++c)
    header->resizeSection(c, std::max(widths[c], header->sectionSizeHint(c)));
  connect(header, &QHeaderView::sectionClicked, this, &TVeltForm::ContactsListViewColumnClick);

  IconsView = new QListView(ListStack);
  IconsView->setObjectName(QStringLiteral("ContactsIconsView"));
  IconsView->setModel(Model);
  IconsView->setUniformItemSizes(true);
  IconsView->setSelectionMode(QAbstractItemView::SingleSelection);
  IconsView->setEditTriggers(QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::SelectedClicked);
  IconsView->setResizeMode(QListView::Adjust);
  IconsView->setMovement(QListView::Static);

  Selection = new QItemSelectionModel(Model, this);
  ReportView->setSelectionModel(Selection);
  IconsView->setSelectionModel(Selection);
  connect(Selection, &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& Current) { ContactsListViewCurrentChanged(Current); });
  connect(Selection, &QItemSelectionModel::selectionChanged, this, [this] {
    QModelIndexList rows = Selection->selectedRows();
    if (!rows.isEmpty()) ContactsListViewCurrentChanged(rows.first());
  });
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(ReportView), static_cast<QAbstractItemView*>(IconsView)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& At) {
      UpdateActions();
      ContactsPopupMenu->popup(view->viewport()->mapToGlobal(At));
    });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] {
      UpdateActions();
      if (OpenChatAction->isEnabled()) OpenChatAction->trigger();
    });
    // A file dropped on a contact's row is sent to the contact.
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);
  }
  ListStack->addWidget(ReportView);
  ListStack->addWidget(IconsView);
  ListStack->setCurrentWidget(ReportView);
}

QWidget* TVeltForm::ListWidget() const { return ListStack->currentWidget(); }

void TVeltForm::ContactsListViewCurrentChanged(const QModelIndex& Current) {
  if (!Current.isValid() || Current.row() >= Model->Count()) return;
  if (!Selection->isRowSelected(Current.row(), QModelIndex())) return;
  FSelectedUIN = Model->Row(Current.row()).UIN();
}

void TVeltForm::SelectRow(int Row) {
  if (Row < 0 || Row >= Model->Count()) return;
  Selection->setCurrentIndex(Model->index(Row, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  UpdateActions();
}

// ---- Filling ---------------------------------------------------------------------------------

void TVeltForm::AddContactRow(const TServerListRecord& Record) {
  QString uin = QString::number(Record.UIN);
  TContactRow row;
  if (IsListEntryItem(Record.ItemType)) {
    row.Caption = tr("*List entry");
    row.Editable = false;
    SetContactField(uin, QStringLiteral("ListEntry"), QStringLiteral("Yes"));
  } else {
    row.Caption = FromEngine(Record.Nick);
  }
  row.SubItems[0] = uin;
  row.SubItems[1] = ContactField(uin, QStringLiteral("CGroup"));
  row.SubItems[2] = ContactField(uin, QStringLiteral("Cellular"));
  row.SubItems[3] = ContactField(uin, QStringLiteral("Port"));
  row.SubItems[4] = ContactField(uin, QStringLiteral("InternalIP"));
  row.SubItems[5] = ContactField(uin, QStringLiteral("ExternalIP"));
  row.SubItems[6] = ContactField(uin, QStringLiteral("ProtoVer"));
  row.SubItems[7] = AttrStrFor(uin);
  Model->Append(std::move(row));
  SetContactField(uin, QStringLiteral("Updated"), QStringLiteral("Yes"));
}

void TVeltForm::FillContactsListView() {
  try {
    if (GroupsForm) GroupsForm->SetGroups(Groups());
    Model->BeginFill();
    for (const auto& record : ServerItems)
      if (record.ItemType == SSL_CONTACT) AddContactRow(record);
    for (const auto& record : ServerItems)
      if (IsListEntryItem(record.ItemType) &&
          ContactField(QString::number(record.UIN), QStringLiteral("Updated")).isEmpty())
        AddContactRow(record);
    for (const auto& record : ServerItems)
      SetContactField(QString::number(record.UIN), QStringLiteral("Updated"), QString());
    Model->EndFill();
    SmartResort();
  } catch (const std::exception&) {
    Model->EndFill();
    ShowMessage(this, QMessageBox::Critical, tr("Zorvik ICQ error"),
                tr("Ошибка при обновлении ContactsListView"));
  }
}

// ---- Images, marks and fields -----------------------------------------------------------------

int TVeltForm::ContactsListViewGetImageIndex(const TContactRow& Row) const {
  const QString& uin = Row.UIN();
  int chat = ContactField(uin, QStringLiteral("ChatStatus")).toInt();
  if (IsPendingMark(chat)) return imgEvent;
  switch (ContactStatus(uin)) {
    case S_ONLINE:
      return imgOnline;
    case S_FFC:
      return imgFFC;
    case S_AWAY:
      return imgAway;
    case S_NA:
      return imgNA;
    case S_OCCUPIED:
      return imgOccupied;
    case S_DND:
      return imgDND;
    case S_INVISIBLE:
      return imgInvisible;
    case S_OFFLINE:
      if (ContactAuth(uin)) return imgOffline;
      return imgOfflineNoAuth;
    default:
      return imgOfflineNoAuth;
  }
}

QString TVeltForm::AttrStrFor(const QString& UIN) const {
  QString marks;
  marks += ContactField(UIN, QStringLiteral("InvisibleId")).isEmpty() ? u'-' : u'I';
  marks += ContactField(UIN, QStringLiteral("VisibleId")).isEmpty() ? u'-' : u'V';
  marks += ContactField(UIN, QStringLiteral("IgnoreId")).isEmpty() ? u'-' : u'I';
  return marks;
}

int TVeltForm::RowOf(const QString& UIN) const {
  bool ok = false;
  int index = ContactField(UIN, QStringLiteral("Index")).toInt(&ok);
  if (ok && index >= 0 && index < Model->Count() && Model->Row(index).UIN() == UIN) return index;
  for (int r = 0; r < Model->Count(); ++r)
    if (Model->Row(r).UIN() == UIN) return r;
  return -1;
}

void TVeltForm::UpdateAttrFor(const QString& UIN) {
  int row = RowOf(UIN);
  if (row >= 0) Model->SetSubItem(row, 7, AttrStrFor(UIN));
}

void TVeltForm::SetVisibleField(const QString& UIN, int SubItem, const QString& Text) {
  int row = RowOf(UIN);
  if (row >= 0) Model->SetSubItem(row, SubItem, Text);
}

void TVeltForm::UpdateContactImage(const QString& UIN) {
  int index = ContactField(UIN, QStringLiteral("Index")).toInt();
  if (index < Model->Count()) Model->RefreshImage(index);
}

void TVeltForm::UpdateChatIcon(const QString& UIN) {
  if (TChatForm* chat = FindChatWindow(UIN)) chat->setWindowIcon(ContactIcon(UIN));
}

// ---- Sorting -----------------------------------------------------------------------------------

namespace {
// Texts compare byte by byte in the network code page, a prefix first.
std::string Key(const QString& Text) { return UTF8ToCodePage(Text.toStdString()); }
}  // namespace

void TVeltForm::SmartResort() {
  StatusHistoryLine(QStringLiteral("beta: SmartResort starting..."));
  try {
    int count = Model->Count();
    if (FSortOrder == SORT_STATUS) {
      std::vector<unsigned> keys(static_cast<size_t>(count));
      for (int r = 0; r < count; ++r)
        keys[static_cast<size_t>(r)] = static_cast<unsigned>(ContactStatus(Model->Row(r).UIN()));
      Model->SortByKeys(std::move(keys));
    } else if (FSortOrder == SORT_CAPTION) {
      std::vector<std::pair<std::string, std::string>> keys(static_cast<size_t>(count));
      for (int r = 0; r < count; ++r) {
        const TContactRow& row = Model->Row(r);
        keys[static_cast<size_t>(r)] = {Key(ContactField(row.UIN(), QStringLiteral("ListEntry"))),
                                        Key(row.Caption)};
      }
      Model->SortByKeys(std::move(keys));
    } else if (FSortOrder >= 0 && FSortOrder <= 7) {
      std::vector<std::string> keys(static_cast<size_t>(count));
      for (int r = 0; r < count; ++r)
        keys[static_cast<size_t>(r)] = Key(Model->Row(r).SubItems[static_cast<size_t>(FSortOrder)]);
      Model->SortByKeys(std::move(keys));
    } else if (FSortOrder != SORT_NONE) {
      throw std::out_of_range("sort order");
    }
    RefreshIndexes();
  } catch (const std::exception&) {
    ShowMessage(this, QMessageBox::Critical, tr("Zorvik ICQ error"),
                tr("Ошибка при пересортировке"));
  }
  StatusHistoryLine(QStringLiteral("beta: SmartResort ended"));
}

void TVeltForm::RefreshIndexes() {
  for (int r = 0; r < Model->Count(); ++r)
    SetContactField(Model->Row(r).UIN(), QStringLiteral("Index"), QString::number(r));
}

void TVeltForm::ApplySortOrder() {
  if (FSortOrder == SORT_NONE)
    NoSortCheckAction->setChecked(true);
  else if (FSortOrder == SORT_STATUS)
    StatusSortCheckAction->setChecked(true);
  else if (FSortOrder == SORT_CAPTION)
    TextSortCheckAction->setChecked(true);
  else
    ColumnSortCheckAction->setChecked(true);
  if (FSortOrder != SORT_NONE) SmartResort();
}

void TVeltForm::ContactsListViewColumnClick(int Column) {
  FSortOrder = Column - 1;
  ColumnSortCheckAction->setChecked(true);
  ApplySortOrder();
}

// ---- In-place rename ----------------------------------------------------------------------------

void TVeltForm::ContactsListViewEdited(int Row, const QString& NewCaption) {
  if (Row < 0 || Row >= Model->Count()) return;
  QString uin = Model->Row(Row).UIN();
  QString nick = ContactField(uin, QStringLiteral("Nick"));
  std::string cellular = ToEngine(ContactField(uin, QStringLiteral("Cellular")));
  Word group = static_cast<Word>(ContactField(uin, QStringLiteral("CGroupId")).toUInt());
  Word tag = static_cast<Word>(ContactField(uin, QStringLiteral("CTag")).toUInt());
  bool auth = ContactAuth(uin);
  ICQClient->SSLEditStart(false);
  ICQClient->SSLDeleteContact(group, tag, uin.toStdString(), ToEngine(nick), cellular, auth);
  // The record was just deleted: it comes back as an add (an update would find nothing), with
  // the awaiting-authorization marker it had.
  ICQClient->SSLAddContact(group, tag, uin.toStdString(), ToEngine(NewCaption), cellular, !auth,
                           false);
  ICQClient->SSLEditEnd();
  SetContactField(uin, QStringLiteral("Nick"), NewCaption);
  PendingListChanges += 2;
  Model->SetCaption(Row, NewCaption);
  // In caption order the renamed row moves to its place, and every Index follows.
  if (FSortOrder == SORT_CAPTION) SmartResort();
}

// ---- View styles -----------------------------------------------------------------------------

void TVeltForm::SetViewStyle(TViewStyle Style) {
  if (Style == vsReport) {
    vsReportCheckAction->setChecked(true);
    ListStack->setCurrentWidget(ReportView);
    return;
  }
  // The other three styles are one list view set up differently.
  const struct {
    TViewStyle Style;
    QAction* Action;
    QListView::ViewMode Mode;
    int IconSize;
    QListView::Flow Flow;
    QSize Grid;
  } styles[] = {
      {vsIcon, vsIconsCheckAction, QListView::IconMode, 32, QListView::LeftToRight, {76, 60}},
      {vsSmallIcon, vsSmallIconsCheckAction, QListView::ListMode, 16, QListView::LeftToRight, {}},
      {vsList, vsListCheckAction, QListView::ListMode, 16, QListView::TopToBottom, {}},
  };
  for (const auto& s : styles) {
    if (s.Style != Style) continue;
    s.Action->setChecked(true);
    IconsView->setViewMode(s.Mode);
    IconsView->setIconSize(QSize(s.IconSize, s.IconSize));
    IconsView->setFlow(s.Flow);
    IconsView->setWrapping(true);
    IconsView->setGridSize(s.Grid);
    IconsView->setWordWrap(s.Mode == QListView::IconMode);
    IconsView->setMovement(QListView::Static);
    IconsView->setResizeMode(QListView::Adjust);
    ListStack->setCurrentWidget(IconsView);
  }
}

TViewStyle TVeltForm::ViewStyle() const {
  if (vsIconsCheckAction->isChecked()) return vsIcon;
  if (vsListCheckAction->isChecked()) return vsList;
  if (vsReportCheckAction->isChecked()) return vsReport;
  if (vsSmallIconsCheckAction->isChecked()) return vsSmallIcon;
  return vsNone;
}

}  // namespace zv::app
