#include "app/AddContactUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zv::app {

TAddContactForm::TAddContactForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S), FGroups(S.Groups()) {
  setObjectName(QStringLiteral("AddContactForm"));
  setWindowTitle(tr("Добавление контакта"));
  setAttribute(Qt::WA_DeleteOnClose);

  UINEdit = new QLineEdit;
  UserIDSpinEdit = new QSpinBox;
  // An item ID is a word on the wire: a larger value would name another entry.
  UserIDSpinEdit->setRange(0, 0xFFFF);
  GroupComboBox = new QComboBox;
  for (const auto& group : FGroups) GroupComboBox->addItem(group.first);
  if (GroupComboBox->count() > 0) GroupComboBox->setCurrentIndex(0);
  NameEdit = new QLineEdit;
  CellularEdit = new QLineEdit;
  AuthCheckBox = new QCheckBox(tr("Попросить авторизацию"));
  UpdateCheckBox = new QCheckBox(tr("Обновить"));
  UpdateCheckBox->setChecked(true);
  auto* form = new QFormLayout;
  form->addRow(tr("UIN:"), UINEdit);
  form->addRow(tr("Id пользователя:"), UserIDSpinEdit);
  form->addRow(tr("Группа:"), GroupComboBox);
  form->addRow(tr("Имя:"), NameEdit);
  form->addRow(tr("Номер для SMS:"), CellularEdit);
  form->addRow(AuthCheckBox);
  form->addRow(UpdateCheckBox);

  AddButton = new QPushButton(tr("Добавить"));
  AddButton->setDefault(true);
  RemoveButton = new QPushButton(tr("Удалить"));
  CancelButton = new QPushButton(tr("Закрыть"));
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {AddButton, RemoveButton, CancelButton}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  auto change = [this](bool Add) {
    TICQClient& e = Services.Engine();
    const auto group = static_cast<Word>(SelectedGroupID());
    const auto item = static_cast<Word>(UserIDSpinEdit->value());
    e.SSLEditStart(false);
    if (Add)
      e.SSLAddContact(group, item, ToEngine(UINEdit->text()), ToEngine(NameEdit->text()),
                      ToEngine(CellularEdit->text()), AuthCheckBox->isChecked(),
                      UpdateCheckBox->isChecked());
    else
      e.SSLDeleteContact(group, item, ToEngine(UINEdit->text()), ToEngine(NameEdit->text()),
                         ToEngine(CellularEdit->text()), AuthCheckBox->isChecked());
    e.SSLEditEnd();
  };
  connect(AddButton, &QPushButton::clicked, this, [change] { change(true); });
  connect(RemoveButton, &QPushButton::clicked, this, [change] { change(false); });
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);

  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  UINEdit->setFocus();
}

int TAddContactForm::SelectedGroupID() const {
  const int index = GroupComboBox->currentIndex();
  return index >= 0 && index < static_cast<int>(FGroups.size()) ? FGroups[index].second : 0;
}

}  // namespace zv::app
