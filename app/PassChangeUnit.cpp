/*
 * Asks for a password change or the removal of the UIN and carries out neither: the result code of
 * the dialog says which button ended it, and the public fields hold what was typed. The fields
 * stay filled after it ends, until Clear() or the next showing, so the text can be read once
 * exec() returns.
 */
#include "app/PassChangeUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MessageBox.h"

namespace zv::app {

TPassChangeForm::TPassChangeForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("PassChangeForm"));
  setWindowTitle(tr("Смена пароля"));
  auto field = [](const char* Name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(Name));
    edit->setEchoMode(QLineEdit::Password);
    return edit;
  };
  CurEdit = field("CurEdit");
  NewEdit = field("NewEdit");
  RepeatEdit = field("RepeatEdit");
  auto* form = new QFormLayout;
  form->addRow(tr("Старый пароль:"), CurEdit);
  form->addRow(tr("Новый пароль:"), NewEdit);
  form->addRow(tr("Подтверждение:"), RepeatEdit);

  ChangeButton = new QPushButton(tr("Сменить"));
  ChangeButton->setDefault(true);
  CancelButton = new QPushButton(tr("Отменить"));
  DeleteUINButton = new QPushButton(tr("!!! Удалить UIN !!!"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ChangeButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  layout->addWidget(DeleteUINButton);

  connect(ChangeButton, &QPushButton::clicked, this, [this] {
    // Only the two new entries are compared; the old password is passed on unchecked. On a
    // mismatch the dialog stays open with its fields intact, so the user can correct them.
    if (NewEdit->text() != RepeatEdit->text()) {
      ShowMessage(this, QMessageBox::Critical, tr("ZV - смена пароля"),
                  tr("Новые пароли не совпадают!"));
      return;
    }
    done(Change);
  });
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Removal skips the comparison, so differing new passwords don't block it.
  connect(DeleteUINButton, &QPushButton::clicked, this, [this] { done(Remove); });
}

void TPassChangeForm::Clear() {
  for (QLineEdit* e : {CurEdit, NewEdit, RepeatEdit}) e->clear();
}

void TPassChangeForm::showEvent(QShowEvent* Event) {
  Clear();
  CurEdit->setFocus();
  QDialog::showEvent(Event);
}

}  // namespace zv::app
