#include "app/AuthRequestUnit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace zv::app {

TAuthRequestForm::TAuthRequestForm(const QString& UIN, const QString& Request, QWidget* Parent)
    : QDialog(Parent) {
  setObjectName(QStringLiteral("AuthRequestForm"));
  setWindowTitle(tr("Запрос об авторизации"));
  UINEdit = new QLineEdit(UIN);
  UINEdit->setReadOnly(true);
  // The request whole, wrapped over as many lines as it takes; it can be selected and copied.
  ReasonEdit = new QLabel(Request);
  ReasonEdit->setTextFormat(Qt::PlainText);
  ReasonEdit->setWordWrap(true);
  ReasonEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  ReasonEdit->setFrameShape(QFrame::StyledPanel);
  ReasonEdit->setMargin(2);
  AnswerReasonEdit = new QLineEdit;
  auto* form = new QFormLayout;
  form->addRow(tr("UIN:"), UINEdit);
  form->addRow(tr("Просьба:"), ReasonEdit);
  form->addRow(tr("Отказ:"), AnswerReasonEdit);

  HireButton = new QPushButton(tr("Принять"));
  HireButton->setDefault(true);  // Enter accepts
  HireButton->setAutoDefault(true);
  RejectButton = new QPushButton(tr("Отказать"));
  RejectButton->setAutoDefault(false);
  connect(HireButton, &QPushButton::clicked, this, [this] { done(Accepted); });
  connect(RejectButton, &QPushButton::clicked, this, [this] { done(Refused); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(HireButton);
  buttons->addWidget(RejectButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // Wider than the classic 212 pixels, and as wide as the request needs up to 640, so that a
  // request of a line can be read.
  const int wanted = ReasonEdit->fontMetrics().horizontalAdvance(Request) + 120;
  const int width = std::clamp(wanted, std::max(340, sizeHint().width()), 640);
  resize(width, std::max(120, layout->heightForWidth(width)));
  UINEdit->setFocus();
}

}  // namespace zv::app
