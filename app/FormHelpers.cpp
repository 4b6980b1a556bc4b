/*
 * Builds a combo box from a code table, makes Enter in a text box click a button, and looks up one
 * field of a directory reply.
 */
#include "app/FormHelpers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>

namespace zv::app {

namespace {

class TEnterFilter : public QObject {
 public:
  // Owned by Edit, so the filter lives as long as the box it watches.
  TEnterFilter(QPlainTextEdit* Edit, QAbstractButton* Button) : QObject(Edit), FButton(Button) {}

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(Event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (FButton) FButton->click();
        // Swallowed even if the button is gone, so Enter breaks no line.
        return true;
      }
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  QPointer<QAbstractButton> FButton;
};

}  // namespace

QComboBox* CodeTableList(std::span<const TCodeRow> Rows) {
  auto* box = new QComboBox;
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  for (const TCodeRow& row : Rows) box->addItem(QString::fromUtf8(row.Name));
  // Undoes the selection Qt makes when the first item is added.
  box->setCurrentIndex(-1);
  box->setEditText({});
  return box;
}

void EnterPresses(QPlainTextEdit* Edit, QAbstractButton* Button) {
  Edit->installEventFilter(new TEnterFilter(Edit, Button));
}

QString InfoField(const TUserInfo& Info, TInfoField Field) {
  // The first match wins.
  for (const auto& [field, value] : Info.Fields)
    if (field == Field) return value;
  return {};
}

}  // namespace zv::app
