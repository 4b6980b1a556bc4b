/*
 * Shows a name and an ID and sends them to the engine as one group to add or delete. Both buttons
 * run the same lambda, so the two changes differ only in the engine call made between SSLEditStart
 * and SSLEditEnd. The fields keep their values after each change.
 */
#include "app/AddGroupUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zv::app {

TAddGroupForm::TAddGroupForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("AddGroupForm"));
  setWindowTitle(tr("Добавление группы"));
  setAttribute(Qt::WA_DeleteOnClose);

  GroupNameEdit = new QLineEdit(QStringLiteral("New Group"));
  GroupIDSpinEdit = new QSpinBox;
  // A group ID is a word on the wire: a value outside it would name another group.
  GroupIDSpinEdit->setRange(0, 0xFFFF);
  // A free number is proposed for a new group; to delete one, its own ID has to be entered
  // instead.
  GroupIDSpinEdit->setValue(Services.GenerateEntryID());
  auto* form = new QFormLayout;
  form->addRow(tr("Название группы:"), GroupNameEdit);
  form->addRow(tr("ID группы:"), GroupIDSpinEdit);

  AddButton = new QPushButton(tr("Добавить"));
  AddButton->setDefault(true);
  DeleteButton = new QPushButton(tr("Удалить"));
  CancelButton = new QPushButton(tr("Закрыть"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton);
  buttons->addWidget(DeleteButton);
  buttons->addWidget(CancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  // Captures only the form, so each connection can keep its own copy; the fields are read at the
  // click.
  auto change = [this](bool Add) {
    TICQClient& e = Services.Engine();
    const std::string name = ToEngine(GroupNameEdit->text());
    const auto id = static_cast<Word>(GroupIDSpinEdit->value());
    e.SSLEditStart(false);
    if (Add)
      e.SSLAddGroup(name, id);
    else
      e.SSLDeleteGroup(name, id);
    e.SSLEditEnd();
  };
  connect(AddButton, &QPushButton::clicked, this, [change] { change(true); });
  connect(DeleteButton, &QPushButton::clicked, this, [change] { change(false); });
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);
}

}  // namespace zv::app
