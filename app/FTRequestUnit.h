#pragma once

// The file-transfer request dialog: one per offer a contact makes, showing who offers what; the
// user accepts or refuses it with a text that travels with the answer. Closed any other way it
// declines with no text, so that the sender hears and does not wait for ever. Freed when closed.

#include <QWidget>

#include "app/AppServices.h"

class QLineEdit;
class QPushButton;

namespace zv::app {

class TFTRequestForm : public QWidget {
  Q_OBJECT
 public:
  TFTRequestForm(TAppServices& Services, const TFTRequestRec& Request, QWidget* Parent = nullptr);
  const TFTRequestRec& Request() const { return FRequest; }

  QLineEdit *UINEdit, *FileNameEdit, *SizeEdit, *DescriptionEdit, *RejectEdit;
  QPushButton *RejectButton, *AcceptButton;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Answer(bool Accept);

  TAppServices& Services;
  TFTRequestRec FRequest;  // a copy of its own
  bool FAnswered = false;
};

}  // namespace zv::app
