/*
 * Builds the modal logon dialog and turns its buttons into outcomes. Callers fill the fields with
 * SetFields and SetServer, then call Ask, which runs the dialog's own event loop. Showing the
 * dialog clears the previous outcome, a closing button records the new one through Finish, and Ask
 * returns it once the loop ends. The fields keep their contents after closing, so the caller reads
 * the values then. "Запомнить" and "Восстановить" act on the fields and leave the dialog open.
 */
#include "app/LogonUnit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/VeltCommonUnit.h"

namespace zv::app {

TLogonForm::TLogonForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("LogonForm"));
  setWindowTitle(tr("Соединение"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* uinLabel = new QLabel(tr("UIN:"), this);
  UINEdit = new QLineEdit(this);
  UINEdit->setObjectName(QStringLiteral("UINEdit"));
  uinLabel->setBuddy(UINEdit);
  auto* passLabel = new QLabel(tr("Пароль:"), this);
  PassEdit = new QLineEdit(this);
  PassEdit->setObjectName(QStringLiteral("PassEdit"));
  PassEdit->setEchoMode(QLineEdit::Password);
  passLabel->setBuddy(PassEdit);
  ServerEdit = new QLineEdit(this);
  ServerEdit->setObjectName(QStringLiteral("ServerEdit"));
  PortSpinEdit = new QSpinBox(this);
  PortSpinEdit->setObjectName(QStringLiteral("PortSpinEdit"));
  // QSpinBox clamps to this range, so SetServer with port 0 shows 1, and Port() never returns a
  // number outside 1..65535.
  PortSpinEdit->setRange(1, 65535);
  TLSCheckBox = new QCheckBox(tr("Шифровать соединение (TLS)"), this);
  TLSCheckBox->setObjectName(QStringLiteral("TLSCheckBox"));
  LogonButton = new QPushButton(tr("Войти"), this);
  DefaultButton = new QPushButton(tr("Восстановить"), this);
  StoreButton = new QPushButton(tr("Запомнить"), this);
  NewUINButton = new QPushButton(tr("Новый UIN"), this);
  AbortLogonButton = new QPushButton(tr("Закрыть"), this);
  LogonButton->setObjectName(QStringLiteral("LogonButton"));
  DefaultButton->setObjectName(QStringLiteral("DefaultButton"));
  StoreButton->setObjectName(QStringLiteral("StoreButton"));
  NewUINButton->setObjectName(QStringLiteral("NewUINButton"));
  AbortLogonButton->setObjectName(QStringLiteral("AbortLogonButton"));
  LogonButton->setDefault(true);
  // Buttons in a dialog are auto-default: the one with the focus would take Enter. Switched off
  // here, Enter means "Войти" wherever the focus is.
  for (QPushButton* b : {DefaultButton, StoreButton, NewUINButton, AbortLogonButton})
    b->setAutoDefault(false);
  for (QWidget* w : {static_cast<QWidget*>(uinLabel), static_cast<QWidget*>(UINEdit),
                     static_cast<QWidget*>(passLabel), static_cast<QWidget*>(PassEdit)})
    layout->addWidget(w);
  auto* server = new QFormLayout;
  server->addRow(tr("Сервер:"), ServerEdit);
  server->addRow(tr("Порт:"), PortSpinEdit);
  server->addRow(TLSCheckBox);
  layout->addLayout(server);
  for (QWidget* w : {static_cast<QWidget*>(LogonButton), static_cast<QWidget*>(DefaultButton),
                     static_cast<QWidget*>(StoreButton), static_cast<QWidget*>(NewUINButton),
                     static_cast<QWidget*>(AbortLogonButton)})
    layout->addWidget(w);

  // The server is announced before Finish, so directly connected slots have it before Ask returns
  // to its caller.
  connect(LogonButton, &QPushButton::clicked, this, [this] {
    emit ServerChosen(Server(), Port(), TLS());
    Finish(TLogonOutcome::Logon);
  });
  connect(NewUINButton, &QPushButton::clicked, this, [this] { Finish(TLogonOutcome::NewUIN); });
  connect(AbortLogonButton, &QPushButton::clicked, this, [this] { Finish(TLogonOutcome::Close); });
  // Brings back the stored UIN and password only; the server fields stay as edited.
  connect(DefaultButton, &QPushButton::clicked, this,
          [this] { SetFields(Velt().AutoUIN, Velt().AutoPassword); });
  // The server goes out first: TOptionsForm::SetAutoLogon writes the server from the settings in
  // effect, so they must hold the new one by then.
  connect(StoreButton, &QPushButton::clicked, this, [this] {
    emit ServerChosen(Server(), Port(), TLS());
    emit StoreRequested(UINEdit->text(), PassEdit->text());
  });
  setMinimumWidth(220);
}

QString TLogonForm::UIN() const { return UINEdit->text(); }
QString TLogonForm::Password() const { return PassEdit->text(); }

void TLogonForm::SetFields(const QString& UIN, const QString& Password) {
  UINEdit->setText(UIN);
  PassEdit->setText(Password);
}

void TLogonForm::SetServer(const QString& Host, int Port, bool TLS) {
  ServerEdit->setText(Host);
  PortSpinEdit->setValue(Port);
  TLSCheckBox->setChecked(TLS);
}

// Only the server name is trimmed; the UIN and the password are returned exactly as typed.
QString TLogonForm::Server() const { return ServerEdit->text().trimmed(); }
int TLogonForm::Port() const { return PortSpinEdit->value(); }
bool TLogonForm::TLS() const { return TLSCheckBox->isChecked(); }

void TLogonForm::showEvent(QShowEvent* Event) {
  // A fresh showing never carries the outcome of an earlier one.
  FOutcome = TLogonOutcome::None;
  QDialog::showEvent(Event);
  // Centres the dialog on its screen: at 220x300 on a 1920x1080 screen starting at 0,0 the centres
  // are (959,539) and (109,149), so it moves to (850,390).
  if (QScreen* screen = this->screen()) move(screen->geometry().center() - rect().center());
  UINEdit->setFocus();
}

// The outcome is stored before done(), so slots on the dialog's finished and accepted signals
// already see it. Logon and NewUIN both give Accepted; only the outcome tells them apart.
void TLogonForm::Finish(TLogonOutcome Outcome) {
  FOutcome = Outcome;
  done(Outcome == TLogonOutcome::Close ? QDialog::Rejected : QDialog::Accepted);
}

// The result of exec() is ignored in favour of FOutcome. After Esc, Outcome() still says None
// while this returns Close.
TLogonOutcome TLogonForm::Ask() {
  exec();
  // Esc and the window's close box close the dialog as "Закрыть" does.
  return FOutcome == TLogonOutcome::None ? TLogonOutcome::Close : FOutcome;
}

}  // namespace zv::app
