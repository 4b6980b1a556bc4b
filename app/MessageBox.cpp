/*
 * Shows message boxes, or hands them to one hook shared by the whole program. With a hook set no
 * window is made, and its answer stands for the user's button.
 */
#include "app/MessageBox.h"

namespace zv::app {

namespace {
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}
}  // namespace

// An empty function brings the real boxes back.
void SetMessageBoxHook(TMessageBoxHook NewHook) { Hook() = std::move(NewHook); }

QMessageBox::StandardButton ShowMessage(QWidget* Parent, QMessageBox::Icon Icon,
                                        const QString& Caption, const QString& Text,
                                        QMessageBox::StandardButtons Buttons) {
  if (Hook()) return Hook()(Icon, Caption, Text, Buttons);
  QMessageBox box(Icon, Caption, Text, Buttons, Parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowMessageLater(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption,
                      const QString& Text) {
  if (Hook()) {
    Hook()(Icon, Caption, Text, QMessageBox::Ok);
    return;
  }
  // On the heap, since the box outlives this call; WA_DeleteOnClose frees it when the user closes
  // it.
  auto* box = new QMessageBox(Icon, Caption, Text, QMessageBox::Ok, Parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace zv::app
