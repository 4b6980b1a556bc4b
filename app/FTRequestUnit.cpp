/*
 * Shows one file offer and sends one answer to it. The constructor fills the read-only fields from
 * the offer; both buttons lead to Answer, other ways of closing go to closeEvent, and FAnswered
 * keeps the second from replying after the first.
 */
#include "app/FTRequestUnit.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv::app {

TFTRequestForm::TFTRequestForm(TAppServices& S, const TFTRequestRec& Request, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S), FRequest(Request) {
  setObjectName(QStringLiteral("FTRequestForm"));
  setWindowTitle(tr("Запрос на приём файлов"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto shown = [](const QString& Text) {
    auto* edit = new QLineEdit(Text);
    edit->setReadOnly(true);
    return edit;
  };
  UINEdit = shown(QString::number(Request.UIN));
  FileNameEdit = shown(FromEngine(Request.FileName));
  SizeEdit = shown(QString::number(Request.FileSize));
  DescriptionEdit = shown(FromEngine(Request.Description));
  RejectEdit = new QLineEdit;
  RejectButton = new QPushButton(tr("Отказать:"));
  AcceptButton = new QPushButton(tr("Принять"));
  AcceptButton->setDefault(true);
  auto* form = new QFormLayout;
  form->addRow(tr("UIN:"), UINEdit);
  form->addRow(tr("Имя файла:"), FileNameEdit);
  form->addRow(tr("Размер:"), SizeEdit);
  form->addRow(tr("Описание:"), DescriptionEdit);
  form->addRow(RejectButton, RejectEdit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(AcceptButton);
  resize(300, sizeHint().height());
  RejectEdit->setFocus();
  connect(AcceptButton, &QPushButton::clicked, this, [this] { Answer(true); });
  connect(RejectButton, &QPushButton::clicked, this, [this] { Answer(false); });
}

void TFTRequestForm::Answer(bool Accept) {
  // Set before close(), which runs closeEvent at once; otherwise an accepted offer would be
  // declined right after.
  FAnswered = true;
  TICQClient& e = Services.Engine();
  // This branch alone carries RejectEdit's text, and does so for an acceptance too; the OFT calls
  // take the UIN and, to accept, a folder.
  if (!FRequest.OFT)
    e.AnswerFTRequest(FRequest, Accept, ToEngine(RejectEdit->text()));
  else if (Accept)
    e.AcceptFileOFT(FRequest.UIN, ToEngine(ReceiveFolder()));
  else
    e.DeclineFileOFT(FRequest.UIN);
  close();
}

void TFTRequestForm::closeEvent(QCloseEvent* Event) {
  // Still false when the window is closed without a button; it is set first so that a repeated
  // close sends no second refusal.
  if (!FAnswered) {
    FAnswered = true;
    if (FRequest.OFT)
      Services.Engine().DeclineFileOFT(FRequest.UIN);
    else
      Services.Engine().AnswerFTRequest(FRequest, false, std::string());
  }
  QWidget::closeEvent(Event);
}

}  // namespace zv::app
