#pragma once

// The user info window: a plain text of what is known about one UIN, appended to as the contact
// store and the directory's replies tell it. One per UIN (the main window's registry); closing
// it asks the main window to drop it, and a later request makes a fresh one.

#include <QStringList>
#include <QWidget>

#include "app/AppRecords.h"

class QPlainTextEdit;

namespace zv::app {

// The lines a directory reply adds to the info window, in the order of its fields.
QStringList InfoBlock(const TUserInfo& Info);
// The capability line of the contact-store part: the byte and the names of its bits.
QString CapabilityLine(int Caps);

class TUserInfoForm : public QWidget {
  Q_OBJECT
 public:
  TUserInfoForm(const QString& UIN, QWidget* Parent = nullptr);
  const QString& UIN() const { return FUIN; }
  void AddLines(const QStringList& Lines);
  QStringList Lines() const;

  QPlainTextEdit* InfoMemo;

 signals:
  // The user closed the window: the owner drops it.
  void CloseRequested(const QString& UIN);

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  QString FUIN;
};

}  // namespace zv::app
