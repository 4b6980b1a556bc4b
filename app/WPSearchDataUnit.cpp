/*
 * Builds a window of search criteria in code and turns its gender choice into a number. The
 * constructor first creates the input widgets, then arranges them in two form columns with a
 * column of buttons beside them, and connects the buttons last. Values stay in the widgets
 * themselves, with no separate copy, so a reader gets whatever is entered at that moment.
 */
#include "app/WPSearchDataUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/FormHelpers.h"

namespace zv::app {

// Qt::Window keeps this a separate top-level window even when a Parent is given; the parent still
// deletes it.
TWPSearchDataForm::TWPSearchDataForm(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setObjectName(QStringLiteral("WPSearchDataForm"));
  setWindowTitle(tr("Данные для поиска по WhitePages"));
  // The widgets start without a parent. They get this window as parent, and so their owner, when
  // the filled columns are added to the layout installed on it; a field left out of the columns
  // would stay unowned.
  auto edit = [] { return new QLineEdit; };
  FirstNameEdit = edit();
  LastNameEdit = edit();
  NickEdit = edit();
  EMailEdit = edit();
  // Ages are words on the wire.
  MinAgeSpinEdit = new QSpinBox;
  // A spin box stops at 99 by default, so the range is widened to the full 16 bits, 0 to 65535. It
  // starts at 0.
  MinAgeSpinEdit->setRange(0, 0xFFFF);
  MaxAgeSpinEdit = new QSpinBox;
  MaxAgeSpinEdit->setRange(0, 0xFFFF);
  GenderComboBox = new QComboBox;
  GenderComboBox->addItems({QString(), QStringLiteral("male"), QStringLiteral("female")});
  // Adding items to an empty combo box selects its first row, so the selection is cleared
  // afterwards.
  GenderComboBox->setCurrentIndex(-1);
  LanguageComboBox = CodeTableList(Languages());
  CityEdit = edit();
  CountryComboBox = CodeTableList(Countries());
  CompanyEdit = edit();
  DepartmentEdit = edit();
  PositionEdit = edit();
  OccupationComboBox = CodeTableList(Occupations());
  OrganizationComboBox = CodeTableList(Affiliations());
  OrganKeyWordsEdit = edit();
  PastAffiliationComboBox = CodeTableList(PastAffiliations());
  AffiKeyWordsEdit = edit();
  KeyWordEdit = edit();
  OnlineCheckBox = new QCheckBox(QStringLiteral("Online users only"));

  auto* left = new QFormLayout;
  left->addRow(QStringLiteral("First Name:"), FirstNameEdit);
  left->addRow(QStringLiteral("Last Name"), LastNameEdit);
  left->addRow(QStringLiteral("Nick:"), NickEdit);
  left->addRow(QStringLiteral("E-Mail:"), EMailEdit);
  left->addRow(QStringLiteral("Min Age:"), MinAgeSpinEdit);
  left->addRow(QStringLiteral("Max Age:"), MaxAgeSpinEdit);
  left->addRow(QStringLiteral("Gender:"), GenderComboBox);
  left->addRow(QStringLiteral("Language:"), LanguageComboBox);
  left->addRow(QStringLiteral("City:"), CityEdit);
  left->addRow(QStringLiteral("Country:"), CountryComboBox);
  auto* right = new QFormLayout;
  right->addRow(QStringLiteral("Company:"), CompanyEdit);
  right->addRow(QStringLiteral("Department:"), DepartmentEdit);
  right->addRow(QStringLiteral("Position:"), PositionEdit);
  right->addRow(QStringLiteral("Occupation:"), OccupationComboBox);
  right->addRow(QStringLiteral("Organization:"), OrganizationComboBox);
  right->addRow(QStringLiteral("Org. Keywords:"), OrganKeyWordsEdit);
  right->addRow(QStringLiteral("Past Affiliation:"), PastAffiliationComboBox);
  right->addRow(QStringLiteral("Aff. Keywords:"), AffiKeyWordsEdit);
  right->addRow(QStringLiteral("Keyword:"), KeyWordEdit);
  right->addRow(OnlineCheckBox);

  SearchCloseButton = new QPushButton(QStringLiteral("Close\nSearch!"));
  SearchCloseButton->setDefault(true);
  CloseButton = new QPushButton(tr("Закрыть"));
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(SearchCloseButton);
  buttons->addWidget(CloseButton);
  buttons->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left);
  layout->addLayout(right);
  layout->addLayout(buttons);

  connect(SearchCloseButton, &QPushButton::clicked, this, [this] {
    // Directly connected slots finish before close() runs, so they read the criteria while the
    // window is still open.
    emit SearchRequested();
    close();
  });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
}

int TWPSearchDataForm::Gender() const {
  // The cases are row positions, so they depend on the order of the items added in the
  // constructor. Picking "female" gives index 2 and returns 1; the blank row (0) and no selection
  // (-1) both fall to the default.
  switch (GenderComboBox->currentIndex()) {
    case 1:
      return 2;
    case 2:
      return 1;
    default:
      return 0;
  }
}

}  // namespace zv::app
