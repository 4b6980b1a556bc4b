#pragma once

// The password dialog: the current password and a new one twice, or the removal of the UIN
// from the network. Shown modally by the main window, which acts on its outcome. The fields are
// emptied each time it is shown and after it ends, so no password stays in it.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace zv::app {

class TPassChangeForm : public QDialog {
  Q_OBJECT
 public:
  // Outcomes of exec() besides Rejected (cancel, or closed).
  enum TOutcome { Change = 100, Remove = 101 };

  explicit TPassChangeForm(QWidget* Parent = nullptr);
  // Empties the three fields.
  void Clear();

  QLineEdit* CurEdit;
  QLineEdit* NewEdit;
  QLineEdit* RepeatEdit;
  QPushButton* ChangeButton;
  QPushButton* CancelButton;
  QPushButton* DeleteUINButton;

 protected:
  void showEvent(QShowEvent* Event) override;
};

}  // namespace zv::app
