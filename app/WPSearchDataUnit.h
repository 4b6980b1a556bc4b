#pragma once

// The white-pages criteria window: the criteria of the detailed directory search. It does not
// search itself: the search window that owns it reads its fields when its white-pages search
// runs. Closing hides it and keeps the criteria.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zv::app {

class TWPSearchDataForm : public QWidget {
  Q_OBJECT
 public:
  explicit TWPSearchDataForm(QWidget* Parent = nullptr);
  // The gender as the search takes it: 2 "male", 1 "female", 0 blank or none.
  int Gender() const;

  QLineEdit *FirstNameEdit, *LastNameEdit, *NickEdit, *EMailEdit, *CityEdit, *CompanyEdit,
      *DepartmentEdit, *PositionEdit, *OrganKeyWordsEdit, *AffiKeyWordsEdit, *KeyWordEdit;
  QSpinBox *MinAgeSpinEdit, *MaxAgeSpinEdit;
  QComboBox *GenderComboBox, *LanguageComboBox, *CountryComboBox, *OccupationComboBox,
      *OrganizationComboBox, *PastAffiliationComboBox;
  QCheckBox* OnlineCheckBox;
  QPushButton *SearchCloseButton, *CloseButton;

 signals:
  // "Close / Search!": the owner runs its white-pages search.
  void SearchRequested();
};

}  // namespace zv::app
