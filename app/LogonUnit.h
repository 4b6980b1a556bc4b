#pragma once

// The logon dialog: asks for the UIN and password of a session, or for the password of a UIN to
// be registered, and reports which of its outcomes the user chose.

#include <QDialog>

class QLineEdit;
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
  // Shows the dialog modally and returns the outcome chosen.
  TLogonOutcome Ask();
  TLogonOutcome Outcome() const { return FOutcome; }

  QLineEdit* UINEdit;
  QLineEdit* PassEdit;
  QPushButton* LogonButton;
  QPushButton* DefaultButton;
  QPushButton* StoreButton;
  QPushButton* NewUINButton;
  QPushButton* AbortLogonButton;

 signals:
  // "Запомнить": the options window takes these as its automatic logon values.
  void StoreRequested(const QString& UIN, const QString& Password);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void Finish(TLogonOutcome Outcome);
  TLogonOutcome FOutcome = TLogonOutcome::None;
};

}  // namespace zv::app
