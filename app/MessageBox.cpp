#include "app/MessageBox.h"

namespace zv::app {

namespace {
TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}
}  // namespace

void SetMessageBoxHook(TMessageBoxHook NewHook) { Hook() = std::move(NewHook); }

QMessageBox::StandardButton ShowMessage(QWidget* Parent, QMessageBox::Icon Icon,
                                        const QString& Caption, const QString& Text,
                                        QMessageBox::StandardButtons Buttons) {
  if (Hook()) return Hook()(Icon, Caption, Text, Buttons);
  QMessageBox box(Icon, Caption, Text, Buttons, Parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace zv::app
