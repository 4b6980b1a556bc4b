#pragma once

// The group dialog: adds or deletes one group of the server-stored list by name and ID. Made
// on demand by the groups editor, not modal, freed when closed; it stays open after each change
// (the list follows when the server's answer reloads it).

#include <QWidget>

#include "app/AppServices.h"

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zv::app {

class TAddGroupForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAddGroupForm(TAppServices& Services, QWidget* Parent = nullptr);

  QLineEdit* GroupNameEdit;
  QSpinBox* GroupIDSpinEdit;
  QPushButton* AddButton;
  QPushButton* DeleteButton;
  QPushButton* CancelButton;

 private:
  TAppServices& Services;
};

}  // namespace zv::app
