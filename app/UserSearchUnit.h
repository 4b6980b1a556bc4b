#pragma once

// The user search window: looks people up in the directory by UIN, e-mail, names, at random in
// an interest group, or by the white-pages criteria (its own criteria window), and lists what
// the main window reports as found. From a result it opens the contact dialog, the user's
// information or a chat. Made hidden at start.

#include <QWidget>

#include "app/AppRecords.h"
#include "app/AppServices.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QTreeWidget;

namespace zv::app {

class TWPSearchDataForm;

class TUserSearchForm : public QWidget {
  Q_OBJECT
 public:
  explicit TUserSearchForm(TAppServices& Services, QWidget* Parent = nullptr);

  // One found user as a row of the results.
  void AddResult(const TFoundUser& User);
  void SearchWhitePages();
  TWPSearchDataForm* Criteria() const { return WPSearchData; }

  QLineEdit *UINEdit, *EMailEdit, *FirstNameEdit, *LastNameEdit, *NickNameEdit, *EMailNameEdit;
  QComboBox* GroupComboBox;
  QCheckBox* AutoClearCheckBox;
  QTreeWidget* ResultsListView;
  QMenu* ResultsPopupMenu;
  QAction *FindUINAction, *SearchByEMailAction, *NameSearchAction, *SearchRandomAction,
      *OpenWPFormAction, *SearchWPAction, *AddUserAction, *ViewInfoAction, *OpenChatAction,
      *ClearListAction;

 private:
  void ClearWhenAsked();
  void UpdateActions();
  QString SelectedUIN() const;

  TAppServices& Services;
  TWPSearchDataForm* WPSearchData;
};

}  // namespace zv::app
