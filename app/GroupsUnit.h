#pragma once

// The groups editor: the groups of the last server-stored list, in its order, with commands to
// add, delete and edit one (the group dialog). Made hidden at start; the main window refills
// its list whenever the server-stored list arrives and empties it when going offline. Changes
// go to the server; the list follows the server's next list.

#include <QStringList>
#include <QWidget>
#include <utility>
#include <vector>

#include "app/AppServices.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace zv::app {

class TAddGroupForm;

class TGroupsForm : public QWidget {
  Q_OBJECT
 public:
  explicit TGroupsForm(TAppServices& Services, QWidget* Parent = nullptr);

  // The groups shown: (name, ID) in order.
  void SetGroups(const std::vector<std::pair<QString, int>>& Groups);
  // The names in list order; the ID of the item at Index (0 when none); the index of the first
  // item with ID (0 when none).
  QStringList CreateGroupsList() const;
  int IndexToID(int Index) const;
  int IDToIndex(int ID) const;

  QTreeWidget* GroupsListView;
  QMenu* GroupsPopupMenu;
  QAction* AddGroupAction;
  QAction* RemoveGroupAction;
  QAction* GroupPropAction;
  QPushButton* AddGroupButton;
  QPushButton* DeleteButton;
  QPushButton* PropButton;
  QPushButton* CloseButton;

 signals:
  // A group dialog was opened (for the tests and the pictures).
  void GroupDialogOpened(TAddGroupForm* Dialog);

 private:
  void UpdateActions();
  TAddGroupForm* OpenGroupDialog();

  TAppServices& Services;
};

}  // namespace zv::app
