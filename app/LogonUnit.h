#pragma once

// The logon dialog: asks for the UIN and password of a session, or for the password of a UIN to
// be registered, and reports which of its outcomes the user chose.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QPushButton;

namespace zv::app {

enum class TLogonOutcome { None, Logon, NewUIN, Close };

class TLogonForm : public QDialog {
  Q_OBJECT
 public:
  explicit TLogonForm(QWidget* Parent = nullptr);

  QString UIN() const;
  QString Password() const;
  void SetFields(const QString& UIN, const QString& Password);
  // The server to sign on to, shown under the password.
  void SetServer(const QString& Host, int Port, bool TLS);
  QString Server() const;
  int Port() const;
  bool TLS() const;
  // Shows the dialog modally and returns the outcome chosen.
  TLogonOutcome Ask();
  TLogonOutcome Outcome() const { return FOutcome; }

  QLineEdit* UINEdit;
  QLineEdit* PassEdit;
  QLineEdit* ServerEdit;
  QSpinBox* PortSpinEdit;
  QCheckBox* TLSCheckBox;
  QPushButton* LogonButton;
  QPushButton* DefaultButton;
  QPushButton* StoreButton;
  QPushButton* NewUINButton;
  QPushButton* AbortLogonButton;

 signals:
  // "Запомнить": the options window takes these as its automatic logon values and keeps them.
  void StoreRequested(const QString& UIN, const QString& Password);
  // The server fields as they are when "Войти" or "Запомнить" is chosen.
  void ServerChosen(const QString& Host, int Port, bool TLS);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void Finish(TLogonOutcome Outcome);
  TLogonOutcome FOutcome = TLogonOutcome::None;
};

}  // namespace zv::app
