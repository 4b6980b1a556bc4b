/*
 * Lists groups and lets the user add, delete or edit them. The tree rows are the only store:
 * SetGroups fills them, and CreateGroupsList, IndexToID and IDToIndex read names and IDs back from
 * the cells. The buttons, the menu and a double click lead to three shared actions. Deleting goes
 * straight to the engine and leaves the rows alone until SetGroups brings a new list; adding and
 * editing open a TAddGroupForm.
 */
#include "app/GroupsUnit.h"

#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/AddGroupUnit.h"
#include "app/MessageBox.h"

namespace zv::app {

TGroupsForm::TGroupsForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("GroupsForm"));
  setWindowTitle(tr("Редактирование групп"));

  GroupsListView = new QTreeWidget;
  GroupsListView->setObjectName(QStringLiteral("GroupsListView"));
  GroupsListView->setColumnCount(2);
  GroupsListView->setHeaderLabels({tr("Название"), QStringLiteral("ID")});
  GroupsListView->setColumnWidth(0, 128);
  GroupsListView->setColumnWidth(1, 64);
  GroupsListView->setRootIsDecorated(false);
  GroupsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  GroupsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GroupsListView->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* listBox = new QGroupBox(tr("Список групп"));
  (new QVBoxLayout(listBox))->addWidget(GroupsListView);

  AddGroupAction = new QAction(tr("Добавить группу"), this);
  RemoveGroupAction = new QAction(tr("Удалить"), this);
  GroupPropAction = new QAction(tr("Свойства"), this);
  GroupsPopupMenu = new QMenu(this);
  GroupsPopupMenu->setObjectName(QStringLiteral("GroupsPopupMenu"));
  GroupsPopupMenu->addAction(RemoveGroupAction);
  GroupsPopupMenu->addAction(GroupPropAction);
  GroupsPopupMenu->setDefaultAction(GroupPropAction);

  AddGroupButton = new QPushButton(AddGroupAction->text());
  DeleteButton = new QPushButton(RemoveGroupAction->text());
  PropButton = new QPushButton(GroupPropAction->text());
  PropButton->setDefault(true);
  CloseButton = new QPushButton(tr("Закрыть"));
  auto* actionsBox = new QGroupBox(tr("Действия"));
  auto* actions = new QVBoxLayout(actionsBox);
  for (QPushButton* b : {AddGroupButton, DeleteButton, PropButton, CloseButton})
    actions->addWidget(b);
  actions->addStretch(1);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(listBox);
  splitter->addWidget(actionsBox);
  splitter->setStretchFactor(0, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(splitter);
  resize(380, 240);

  connect(AddGroupButton, &QPushButton::clicked, AddGroupAction, &QAction::trigger);
  connect(DeleteButton, &QPushButton::clicked, RemoveGroupAction, &QAction::trigger);
  connect(PropButton, &QPushButton::clicked, GroupPropAction, &QAction::trigger);
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
  connect(GroupsListView, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    if (GroupsListView->itemAt(At)) GroupsPopupMenu->popup(GroupsListView->mapToGlobal(At));
  });
  connect(GroupsListView, &QTreeWidget::itemDoubleClicked, GroupPropAction, &QAction::trigger);
  connect(GroupsListView, &QTreeWidget::itemSelectionChanged, this, &TGroupsForm::UpdateActions);

  connect(AddGroupAction, &QAction::triggered, this, [this] { OpenGroupDialog(); });
  connect(RemoveGroupAction, &QAction::triggered, this, [this] {
    QTreeWidgetItem* item = GroupsListView->currentItem();
    // The current item can stay set after its selection is taken away, so both are checked; the
    // properties action makes the same test.
    if (!item || !item->isSelected()) return;
    if (ShowMessage(this, QMessageBox::Question, QStringLiteral("Zorvik ICQ"),
                    tr("Вы действительно хотите удалить эту группу?"),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    TICQClient& e = Services.Engine();
    // The early returns all come before this line, so SSLEditStart is not left without its
    // SSLEditEnd.
    e.SSLEditStart(false);
    e.SSLDeleteGroup(ToEngine(item->text(0)), static_cast<Word>(item->text(1).toInt()));
    e.SSLEditEnd();
  });
  connect(GroupPropAction, &QAction::triggered, this, [this] {
    QTreeWidgetItem* item = GroupsListView->currentItem();
    if (!item || !item->isSelected()) return;
    // The same dialog as for adding, filled afterwards: GroupDialogOpened has already been emitted
    // by then, so its listeners run before the name and ID are set.
    TAddGroupForm* dialog = OpenGroupDialog();
    dialog->GroupNameEdit->setText(item->text(0));
    dialog->GroupIDSpinEdit->setValue(item->text(1).toInt());
  });
  // Nothing is selected yet and no selection signal has said so; this disables the row actions
  // from the start.
  UpdateActions();
}

TAddGroupForm* TGroupsForm::OpenGroupDialog() {
  auto* dialog = new TAddGroupForm(Services, this);
  // Returns at once, so the caller can fill the fields while the dialog is open. This window is
  // its parent and deletes it at the latest when it goes itself.
  dialog->show();
  emit GroupDialogOpened(dialog);
  return dialog;
}

void TGroupsForm::UpdateActions() {
  const bool selected = !GroupsListView->selectedItems().isEmpty();
  RemoveGroupAction->setEnabled(selected);
  GroupPropAction->setEnabled(selected);
  DeleteButton->setEnabled(selected);
  PropButton->setEnabled(selected);
}

void TGroupsForm::SetGroups(const std::vector<std::pair<QString, int>>& Groups) {
  GroupsListView->setUpdatesEnabled(false);
  GroupsListView->clear();
  QList<QTreeWidgetItem*> items;
  // One row per pair in the given order; no sorting is turned on, so a row number stays the index
  // in Groups.
  for (const auto& [name, id] : Groups)
    items << new QTreeWidgetItem(QStringList{name, QString::number(id)});
  GroupsListView->addTopLevelItems(items);
  GroupsListView->setUpdatesEnabled(true);
  // The selection went with the old rows, so the row actions must go off again.
  UpdateActions();
}

QStringList TGroupsForm::CreateGroupsList() const {
  QStringList names;
  for (int i = 0; i < GroupsListView->topLevelItemCount(); ++i)
    names << GroupsListView->topLevelItem(i)->text(0);
  return names;
}

int TGroupsForm::IndexToID(int Index) const {
  // topLevelItem gives null past the end, so an index out of range on either side yields 0. With
  // rows (Work, 5) and (Home, 9), index 1 gives 9, and IDToIndex(9) gives 1 back.
  QTreeWidgetItem* item = Index >= 0 ? GroupsListView->topLevelItem(Index) : nullptr;
  return item ? item->text(1).toInt() : 0;  // 0 also for a text that is not a number
}

int TGroupsForm::IDToIndex(int ID) const {
  for (int i = 0; i < GroupsListView->topLevelItemCount(); ++i)
    if (GroupsListView->topLevelItem(i)->text(1).toInt() == ID) return i;
  // An ID that is not listed gives 0, the same as the first row, also when the list is empty.
  return 0;
}

}  // namespace zv::app
