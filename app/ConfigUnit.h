#pragma once

// The advanced configuration window ("about:config"): the whole history of status-line messages
// of this process, the contact store as editable text, and three blunt tools (rebuild the list
// view, drop the server connection). Made hidden at start; the main window shows it when its
// status bar is clicked and appends every status message to its history.

#include <QWidget>

#include "app/AppServices.h"

class QPlainTextEdit;
class QPushButton;
class QSplitter;

namespace zv::app {

class TAlphaForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAlphaForm(TAppServices& Services, QWidget* Parent = nullptr);
  // One line of the status history, "[time] message", as the main window writes it.
  void AddStatusLine(const QString& Line);

  QPlainTextEdit* ContactsMemo;
  QPlainTextEdit* StatusHistoryMemo;
  QPushButton* SyncContactsButton;
  QPushButton* SetContactsButton;
  QPushButton* RefreshContactsButton;
  QPushButton* DisconnectButton;
  QSplitter* Splitter;

 private:
  TAppServices& Services;
};

}  // namespace zv::app
