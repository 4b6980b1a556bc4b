#pragma once

// Every message box of the application goes through here, so that a test can answer it
// instead of a user.

#include <QMessageBox>
#include <functional>

namespace zv::app {

using TMessageBoxHook = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon, const QString& Caption, const QString& Text,
    QMessageBox::StandardButtons Buttons)>;

// Shows a modal message box (or asks the hook, when one is set) and returns the button chosen.
QMessageBox::StandardButton ShowMessage(QWidget* Parent, QMessageBox::Icon Icon,
                                        const QString& Caption, const QString& Text,
                                        QMessageBox::StandardButtons Buttons = QMessageBox::Ok);
// Shows a message box that waits for nobody (no nested loop): what events and transfers report,
// where the code goes on at once. The hook, when set, is told as for ShowMessage.
void ShowMessageLater(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption,
                      const QString& Text);
void SetMessageBoxHook(TMessageBoxHook Hook);

}  // namespace zv::app
