#pragma once

// The SMS window: one for the application, made hidden at start. The user sends a short text
// to a mobile phone through the server's SMS service; the replies that arrive are appended to
// its incoming field by the main window.

#include <QStringList>
#include <QWidget>

#include "app/AppServices.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zv::app {

// The lines joined as the SMS service reads them: a line holding a blank, a control character,
// a double quote or a comma is put in double quotes (quotes inside doubled); lines are joined
// with ",". No lines give "", one empty line gives "\"\"".
QString CommaText(const QStringList& Lines);

class TSMSChatForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int MaxLength = 160;

  explicit TSMSChatForm(TAppServices& Services, QWidget* Parent = nullptr);
  // The lines of the message as the field shows them, each wrapped line one; a trailing empty
  // line does not count.
  QStringList DisplayedLines() const;
  void AddIncoming(const QString& Line);
  void SendSMSButtonClick();

  QPlainTextEdit* InSMSMemo;
  QLineEdit* PhoneNumberEdit;
  QPlainTextEdit* SMSMemo;
  QPushButton* SendSMSButton;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  TAppServices& Services;
};

}  // namespace zv::app
