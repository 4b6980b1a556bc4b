#pragma once

// The own details editor: the user's own directory entry, fetched from the information service
// whenever the window becomes active, and sent back in three parts (general, more, about). Made
// hidden at start. While its request marks are set, the directory's answers about the own UIN
// fill its fields instead of an info window (TakeInfo).

#include <QWidget>

#include "app/AppRecords.h"
#include "app/AppServices.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace zv::app {

class TSelfDataForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSelfDataForm(TAppServices& Services, QWidget* Parent = nullptr);

  void LoadInfoFromServer();
  void SaveInfo();
  // A directory answer: true when it was the own information this window asked for (its fields
  // are filled and its mark cleared), or a part of the own entry this window does not show while
  // it is the active window; false when it belongs elsewhere.
  bool TakeInfo(const TUserInfo& Info);
  bool Waiting(TUserInfoKind Kind) const;

  QLineEdit *NickEdit, *NameEdit, *FamilyNameEdit, *EMailEdit, *CityEdit, *StateEdit, *PhoneEdit,
      *FaxEdit, *StreetEdit, *CellularEdit, *ZipEdit, *HomeEdit;
  QComboBox *CountryComboBox, *GenderComboBox, *Lang1ComboBox, *Lang2ComboBox, *Lang3ComboBox;
  QSpinBox *TimeZoneSpinEdit, *AgeSpinEdit, *BirthYearSpinEdit, *MonthSpinEdit, *BirthdaySpinEdit;
  QCheckBox* PublishEMailCheckBox;
  QPlainTextEdit* AboutMemo;
  QPushButton *SaveDataButton, *LoadButton, *CancelButton;

 protected:
  void changeEvent(QEvent* Event) override;

 private:
  TAppServices& Services;
  // Answers still due for each part. Counted rather than flagged: the window asks again each time
  // it becomes active, and a second set of answers would otherwise open an info window.
  int FGeneralMark = 0, FMoreMark = 0, FAboutMark = 0;
  static constexpr int MaxDue = 8;
};

}  // namespace zv::app
