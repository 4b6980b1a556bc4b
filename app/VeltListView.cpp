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

// Puts two views over one model and one selection, so a change of style keeps the rows and the
// selected contact. The order inside counts: the book supplies the model, the views take the
// model, and only then do they take the shared selection. CreateLayout calls this before it places
// ListStack.
void TVeltForm::CreateListViews() {
  Book = new TContactBook(this);
  Model = &Book->Model();
  // The model asks for a row's image through this callback, which captures the window; the
  // destructor empties it before the window's own members go.
  Model->ImageIndex = [this](const TContactRow& Row) { return ContactsListViewGetImageIndex(Row); };
  // The position in this array is the index by which ListImage finds the icon: S_ONLINE is 0,
  // S_OFFLINE 7, S_TYPING 11. A name inserted in the middle would shift the ones after it.
  const char* const images[ListImageCount] = {"S_ONLINE",   "S_FFC",   "S_AWAY",      "S_NA",
                                              "S_OCCUPIED", "S_DND",   "S_INVISIBLE", "S_OFFLINE",
                                              "S_NOAUTH",   "S_EVENT", "MAINICON",    "S_TYPING"};
  for (const char* name : images) Model->Images.push_back(StatusIcon(name));
  connect(Model, &TContactListModel::CaptionEdited, this, &TVeltForm::ContactsListViewEdited);

  ListStack = new QStackedWidget(this);
  ListStack->setObjectName(QStringLiteral("ContactsListView"));
  ReportView = new QTreeView(ListStack);
  ReportView->setObjectName(QStringLiteral("ContactsReportView"));
  ReportView->setRootIsDecorated(false);
  // A row with a status note is two lines high.
  ReportView->setUniformRowHeights(false);
  ReportView->setAllColumnsShowFocus(true);
  ReportView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ReportView->setSelectionMode(QAbstractItemView::SingleSelection);
  // Double click is not an edit trigger, because it opens the chat further down. A finished edit
  // reaches ContactsListViewEdited through the model's CaptionEdited signal.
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
  // The larger of the two wins: a column of 48 whose caption needs 60 becomes 60, and one of 102
  // needing 70 stays at 102.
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

  // setModel gives a view a selection model of its own, so the shared one has to be installed
  // after both setModel calls.
  Selection = new QItemSelectionModel(Model, this);
  ReportView->setSelectionModel(Selection);
  IconsView->setSelectionModel(Selection);
  connect(Selection, &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& Current) { ContactsListViewCurrentChanged(Current); });
  // The selection can change while the current row stays the same, and then currentRowChanged is
  // silent. An emptied selection is passed over here, so FSelectedUIN keeps its last value;
  // UpdateActions therefore tests the selection itself as well.
  connect(Selection, &QItemSelectionModel::selectionChanged, this, [this] {
    QModelIndexList rows = Selection->selectedRows();
    if (!rows.isEmpty()) ContactsListViewCurrentChanged(rows.first());
  });
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(ReportView), static_cast<QAbstractItemView*>(IconsView)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& At) {
      // The marks and enabled states are brought up to date for the selected contact before the
      // menu shows them.
      UpdateActions();
      ContactsPopupMenu->popup(view->viewport()->mapToGlobal(At));
    });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] {
      UpdateActions();
      if (OpenChatAction->isEnabled()) OpenChatAction->trigger();
    });
    // A file dropped on a contact's row is sent to the contact.
    view->viewport()->setAcceptDrops(true);
    // Drag and drop events go to the viewport and not to the view around it, which is why
    // eventFilter compares its object with the two viewports.
    view->viewport()->installEventFilter(this);
  }
  ListStack->addWidget(ReportView);
  ListStack->addWidget(IconsView);
  ListStack->setCurrentWidget(ReportView);
}

QWidget* TVeltForm::ListWidget() const { return ListStack->currentWidget(); }

// Remembers the contact by UIN and not by row, so a new sort order does not change which contact
// the commands act on. An invalid index, a row past the end or a row that is current but not
// selected leaves FSelectedUIN alone.
void TVeltForm::ContactsListViewCurrentChanged(const QModelIndex& Current) {
  if (!Current.isValid() || Current.row() >= Model->Count()) return;
  if (!Selection->isRowSelected(Current.row(), QModelIndex())) return;
  FSelectedUIN = Model->Row(Current.row()).UIN();
}

void TVeltForm::SelectRow(int Row) {
  if (Row < 0 || Row >= Model->Count()) return;
  // The Rows flag selects the whole row, which the isRowSelected test in
  // ContactsListViewCurrentChanged asks for. The signals run inside this call, so FSelectedUIN is
  // set by the time UpdateActions reads it.
  Selection->setCurrentIndex(Model->index(Row, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  UpdateActions();
}

// ---- Filling ---------------------------------------------------------------------------------

void TVeltForm::FillContactsListView() {
  // A standard exception from the filling ends in a message box and does not reach the caller. A
  // failed sort comes differently: SortRows returns false and SmartResort reports it.
  try {
    // GroupsForm is null until the constructor has made it near its end.
    if (GroupsForm) GroupsForm->SetGroups(Groups());
    Book->FillRows(tr("*List entry"));
    SmartResort();
  } catch (const std::exception&) {
    ShowMessage(this, QMessageBox::Critical, tr("Zorvik ICQ error"),
                tr("Ошибка при обновлении ContactsListView"));
  }
}

// ---- Images, marks and fields -----------------------------------------------------------------

int TVeltForm::ContactsListViewGetImageIndex(const TContactRow& Row) const {
  return Book->ImageOf(Row);
}

QString TVeltForm::AttrStrFor(const QString& UIN) const { return Book->MarksText(UIN); }
int TVeltForm::RowOf(const QString& UIN) const { return Book->RowOf(UIN); }

// Field 7 of the row holds the marks text. ExecuteListToggle calls this after it has changed the
// contact's list entry.
void TVeltForm::UpdateAttrFor(const QString& UIN) { Book->SetRowText(UIN, 7, AttrStrFor(UIN)); }

void TVeltForm::SetVisibleField(const QString& UIN, int SubItem, const QString& Text) {
  Book->SetRowText(UIN, SubItem, Text);
}

void TVeltForm::UpdateContactImage(const QString& UIN) { Book->RefreshRowImage(UIN); }

void TVeltForm::UpdateChatIcon(const QString& UIN) {
  if (TChatForm* chat = FindChatWindow(UIN)) chat->setWindowIcon(ContactIcon(UIN));
}

// ---- Sorting -----------------------------------------------------------------------------------

void TVeltForm::SmartResort() {
  StatusHistoryLine(QStringLiteral("beta: SmartResort starting..."));
  if (!Book->SortRows(FSortOrder))
    ShowMessage(this, QMessageBox::Critical, tr("Zorvik ICQ error"),
                tr("Ошибка при пересортировке"));
  StatusHistoryLine(QStringLiteral("beta: SmartResort ended"));
}

// Brings the radio mark in line with FSortOrder, then sorts. setChecked does not emit triggered,
// so the handlers that call this are not entered again. With SORT_NONE the rows stay in the order
// they have.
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
  // The order number is the header column less one, so column 3 gives 2. ApplySortOrder sets the
  // mark again, and moves it to another item if the number equals one of the named SORT_ values.
  FSortOrder = Column - 1;
  ColumnSortCheckAction->setChecked(true);
  ApplySortOrder();
}

// ---- In-place rename ----------------------------------------------------------------------------

void TVeltForm::ContactsListViewEdited(int Row, const QString& NewCaption) {
  if (Row < 0 || Row >= Model->Count()) return;
  QString uin = Model->Row(Row).UIN();
  // The old values are collected before anything is sent, because the deletion is given the old
  // nick. The add repeats the same group and tag, so the new caption is what changes.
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
  // Two changes went out, the delete and the add; a list toggle reports one.
  Book->ChangesSent(2);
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
    // The mode is set first because a change of mode makes Qt adjust the list properties nobody
    // has set yet; the calls after it fix the values for this style.
    IconsView->setViewMode(s.Mode);
    IconsView->setIconSize(QSize(s.IconSize, s.IconSize));
    IconsView->setFlow(s.Flow);
    IconsView->setWrapping(true);
    // An empty size means no grid, so only the icon style lays its items out in cells, 76 by 60.
    IconsView->setGridSize(s.Grid);
    IconsView->setWordWrap(s.Mode == QListView::IconMode);
    IconsView->setMovement(QListView::Static);
    IconsView->setResizeMode(QListView::Adjust);
    ListStack->setCurrentWidget(IconsView);
  }
}

// The checked action is the record of the current style, and the action group keeps at most one of
// them checked. CurrentSettings stores the result.
TViewStyle TVeltForm::ViewStyle() const {
  if (vsIconsCheckAction->isChecked()) return vsIcon;
  if (vsListCheckAction->isChecked()) return vsList;
  if (vsReportCheckAction->isChecked()) return vsReport;
  if (vsSmallIconsCheckAction->isChecked()) return vsSmallIcon;
  return vsNone;
}

}  // namespace zv::app
