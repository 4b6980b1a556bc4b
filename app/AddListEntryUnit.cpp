/*
 * Lets the user enter a UIN, choose one of three lists and send both to the engine with an entry
 * ID. The constructor proposes a fresh ID and connects the buttons; the add handler translates the
 * chosen list into the type number the engine takes.
 */
#include "app/AddListEntryUnit.h"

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

TAddListEntryForm::TAddListEntryForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("AddListEntryForm"));
  setWindowTitle(tr("Добавление UIN в список"));
  setAttribute(Qt::WA_DeleteOnClose);

  UINEdit = new QLineEdit;
  ListComboBox = new QComboBox;
  ListComboBox->addItems({tr("Visible"), tr("Invisible"), tr("Ignore")});
  ListComboBox->setCurrentIndex(0);
  IDSpinEdit = new QSpinBox;
  IDSpinEdit->setRange(0, 0xFFFF);  // a word on the wire
  IDSpinEdit->setValue(Services.GenerateEntryID());
  auto* form = new QFormLayout;
  form->addRow(tr("Добавляемый UIN:"), UINEdit);
  form->addRow(tr("Добавить в список:"), ListComboBox);
  form->addRow(tr("ID записи:"), IDSpinEdit);

  AddButton = new QPushButton(tr("Добавить"));
  AddButton->setDefault(true);
  CloseButton = new QPushButton(tr("Закрыть"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(AddButton);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(AddButton, &QPushButton::clicked, this, [this] {
    // Indexed by the combo box position, so the two must keep the same order: Ignore is position 2
    // and sends type 14.
    static const Word Types[] = {2, 3, 14};  // visible, invisible, ignore
    const int list = ListComboBox->currentIndex();
    // The position is -1 when nothing is selected; the test keeps the table index within 0 to 2.
    if (list < 0 || list > 2) return;
    Services.Engine().SSLAddListEntry(static_cast<Word>(IDSpinEdit->value()),
                                      ToEngine(UINEdit->text()), Types[list]);
  });
  connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);

  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  UINEdit->setFocus();
}

}  // namespace zv::app
