#pragma once

// The authorization request dialog: another user asks to add the own UIN to their list; the
// user accepts or refuses, with an optional answer text. Shown without modality by the main
// window for each request; its outcome (Accepted, Refused or neither: closed) decides the
// answer, sent when the user decides.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zv::app {

class TAuthRequestForm : public QDialog {
  Q_OBJECT
 public:
  // Outcomes of exec(), apart from the dialog's usual ones (closed: neither).
  enum TOutcome { Accepted = 100, Refused = 101 };

  TAuthRequestForm(const QString& UIN, const QString& Request, QWidget* Parent = nullptr);

  QLineEdit* UINEdit;
  QLabel* ReasonEdit;
  QLineEdit* AnswerReasonEdit;
  QPushButton* HireButton;
  QPushButton* RejectButton;
};

}  // namespace zv::app
