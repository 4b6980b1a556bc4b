#pragma once

// The list-entry dialog: adds one UIN to the visible, invisible or ignore list kept on the
// server. Not modal, it stays open after adding and is freed when closed.

#include <QWidget>

#include "app/AppServices.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zv::app {

class TAddListEntryForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAddListEntryForm(TAppServices& Services, QWidget* Parent = nullptr);

  QLineEdit* UINEdit;
  QComboBox* ListComboBox;
  QSpinBox* IDSpinEdit;
  QPushButton* AddButton;
  QPushButton* CloseButton;

 private:
  TAppServices& Services;
};

}  // namespace zv::app
