#pragma once

// The contact dialog: adds a contact to the server-stored list, updates it or deletes it, as
// its fields say. Opened filled in by the main window (and the search window); not modal, it
// stays open after each change and is freed when closed.

#include <QWidget>

#include "app/AppServices.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zv::app {

class TAddContactForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAddContactForm(TAppServices& Services, QWidget* Parent = nullptr);
  // The group ID of the selected group (0 when none is; -1 for a new group).
  int SelectedGroupID() const;
  // Made for adding a contact (by UIN, or one found): a fresh item ID, kept out of sight, the
  // groups to choose from and a new group (the only choice for a list without groups); the
  // dialog closes once the contact is asked for.
  void SetNewContact(const QString& UIN, const QString& Nick);

  QLineEdit* UINEdit;
  QLineEdit* NewGroupEdit;
  QLabel* ErrorLabel;
  QSpinBox* UserIDSpinEdit;
  QComboBox* GroupComboBox;
  QLineEdit* NameEdit;
  QLineEdit* CellularEdit;
  QCheckBox* AuthCheckBox;
  QCheckBox* UpdateCheckBox;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QPushButton* CancelButton;

 private:
  TAppServices& Services;
  std::vector<std::pair<QString, int>> FGroups;  // as the combo box lists them
  QFormLayout* Form;
  bool FNew = false;
  void AddNew();
};

}  // namespace zv::app
