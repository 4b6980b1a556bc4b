/*
 * Shows a contact's fields and turns the add and delete buttons into edits of the server-stored
 * list, each bracketed by SSLEditStart and SSLEditEnd. As constructed, the window sends the fields
 * as they stand and remains open. SetNewContact, called afterwards, sets FNew and switches to
 * adding: the add button then leads to AddNew, which checks the input, may create a group and
 * closes the window. SelectedGroupID translates the combo box position through FGroups and FNew
 * for both modes.
 */
#include "app/AddContactUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace zv::app {

// FGroups is a copy taken once: the combo box is filled from it, so a position in the box stays a
// valid index into it however the real list changes while the window is open.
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
  NewGroupEdit = new QLineEdit;
  NewGroupEdit->setText(tr("Общие"));
  ErrorLabel = new QLabel;
  ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
  ErrorLabel->setVisible(false);
  auto* form = Form = new QFormLayout;
  form->addRow(tr("UIN:"), UINEdit);
  form->addRow(tr("Id пользователя:"), UserIDSpinEdit);
  form->addRow(tr("Группа:"), GroupComboBox);
  form->addRow(tr("Новая группа:"), NewGroupEdit);
  form->setRowVisible(NewGroupEdit, false);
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
  layout->addWidget(ErrorLabel);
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
  // FNew is read at the click, not here: SetNewContact can set it only after the constructor has
  // run.
  connect(AddButton, &QPushButton::clicked, this, [this, change] {
    if (FNew)
      AddNew();
    else
      change(true);
  });
  connect(GroupComboBox, &QComboBox::currentIndexChanged, this,
          [this] { Form->setRowVisible(NewGroupEdit, FNew && SelectedGroupID() < 0); });
  connect(RemoveButton, &QPushButton::clicked, this, [change] { change(false); });
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);

  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  UINEdit->setFocus();
}

int TAddContactForm::SelectedGroupID() const {
  const int index = GroupComboBox->currentIndex();
  // The entry SetNewContact appends stands right after the groups: with three groups, positions 0
  // to 2 give their IDs and 3 gives -1. With nothing selected the position is -1 and the answer 0.
  if (FNew && index == static_cast<int>(FGroups.size())) return -1;
  return index >= 0 && index < static_cast<int>(FGroups.size()) ? FGroups[index].second : 0;
}

void TAddContactForm::SetNewContact(const QString& UIN, const QString& Nick) {
  // Set first, because adding an item or moving the selection below can run the combo box's
  // handler, which reads it.
  FNew = true;
  setWindowTitle(tr("Добавить контакт"));
  UINEdit->setText(UIN);
  UserIDSpinEdit->setValue(Services.GenerateEntryID());
  NameEdit->setText(Nick);
  CellularEdit->clear();
  AuthCheckBox->setChecked(true);
  UpdateCheckBox->setChecked(false);
  Form->setRowVisible(UserIDSpinEdit, false);
  Form->setRowVisible(UpdateCheckBox, false);
  RemoveButton->setVisible(false);
  GroupComboBox->addItem(tr("Новая группа..."));
  GroupComboBox->setCurrentIndex(0);
  // Needed although the handler does the same: setting position 0 when it is already current emits
  // no signal.
  Form->setRowVisible(NewGroupEdit, SelectedGroupID() < 0);
  adjustSize();
  (UIN.isEmpty() ? UINEdit : NameEdit)->setFocus();
}

void TAddContactForm::AddNew() {
  const QString uin = UINEdit->text().trimmed();
  bool number = false;
  // A failed conversion gives 0 and clears the flag. Sixty-four bits let 4294967296 be read and
  // then refused by the range check; 4294967295 is the largest number accepted.
  const qulonglong value = uin.toULongLong(&number);
  auto fail = [this](const QString& Text) {
    ErrorLabel->setText(Text);
    ErrorLabel->setVisible(true);
  };
  if (!number || value == 0 || value > 0xFFFFFFFFull) {
    fail(tr("UIN — это номер: только цифры."));
    UINEdit->setFocus();
    return;
  }
  int group = SelectedGroupID();
  const QString groupName = NewGroupEdit->text().trimmed();
  if (group < 0 && groupName.isEmpty()) {
    fail(tr("Назовите новую группу."));
    NewGroupEdit->setFocus();
    return;
  }
  TICQClient& e = Services.Engine();
  // Every check has returned by now, so no refusal can leave an edit open. A new group goes into
  // the same edit, before the contact that refers to it.
  e.SSLEditStart(false);
  if (group < 0) {
    // The next group number after the highest in use.
    group = 1;
    // Groups 1 and 5 give 6; an empty list leaves 1.
    for (const auto& g : FGroups) group = std::max(group, g.second + 1);
    e.SSLAddGroup(ToEngine(groupName), static_cast<Word>(group));
  }
  const QString name = NameEdit->text().trimmed().isEmpty() ? uin : NameEdit->text().trimmed();
  e.SSLAddContact(static_cast<Word>(group), static_cast<Word>(UserIDSpinEdit->value()),
                  ToEngine(uin), ToEngine(name), ToEngine(CellularEdit->text()),
                  AuthCheckBox->isChecked(), false);
  e.SSLEditEnd();
  Services.StatusMessage(tr("Контакт %1 добавляется...").arg(uin));
  // WA_DeleteOnClose makes this release the form, so nothing that relies on it may follow.
  close();
}

}  // namespace zv::app
