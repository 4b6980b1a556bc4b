/*
 * Builds a window for texting a phone and turns the typed message into the one string the engine
 * sends. A send reads the message through DisplayedLines, which splits it where the field wraps
 * it, and CommaText quotes and joins those lines. The width of the field therefore affects the
 * text that goes out. A textChanged handler holds the message to MaxLength, counted before any
 * quoting.
 */
#include "app/SMSUnit.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/FormHelpers.h"
#include "app/Speller.h"

namespace zv::app {

QString CommaText(const QStringList& Lines) {
  QStringList items;
  for (const QString& line : Lines) {
    bool quote = false;
    for (QChar c : line)
      if ((c.unicode() >= 1 && c.unicode() <= 32) || c == u'"' || c == u',') quote = true;
    if (!quote) {
      items << line;
      continue;
    }
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes "a""b". The lines [Hi, Bob] and [ok] join to "Hi, Bob",ok.
    QString doubled = line;
    doubled.replace(u'"', QStringLiteral("\"\""));
    items << u'"' + doubled + u'"';
  }
  // Without this, one empty line would join to the same empty string as no lines at all.
  if (items.size() == 1 && items[0].isEmpty()) return QStringLiteral("\"\"");
  return items.join(u',');
}

TSMSChatForm::TSMSChatForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("SMSChatForm"));
  setWindowTitle(tr("SMS чат"));

  auto* incoming = new QGroupBox(tr("Входящие SMS"));
  InSMSMemo = new QPlainTextEdit;
  InSMSMemo->setObjectName(QStringLiteral("InSMSMemo"));
  InSMSMemo->setReadOnly(true);
  (new QVBoxLayout(incoming))->addWidget(InSMSMemo);

  auto* phone = new QGroupBox(tr("Номер мобильного"));
  PhoneNumberEdit = new QLineEdit(QStringLiteral("+7903"));
  PhoneNumberEdit->setObjectName(QStringLiteral("PhoneNumberEdit"));
  (new QVBoxLayout(phone))->addWidget(PhoneNumberEdit);

  auto* message = new QGroupBox(tr("Сообщение для отправки"));
  SMSMemo = new QPlainTextEdit;
  SMSMemo->setObjectName(QStringLiteral("SMSMemo"));
  SMSMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  SMSMemo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  SMSMemo->setFixedHeight(SMSMemo->fontMetrics().lineSpacing() * 3 + 12);
  AttachSpelling(SMSMemo, S.Settings().SpellCheck);
  (new QVBoxLayout(message))->addWidget(SMSMemo);
  // At most MaxLength characters, whatever way they come in (typed or pasted).
  connect(SMSMemo, &QPlainTextEdit::textChanged, this, [this] {
    QString text = SMSMemo->toPlainText();
    if (text.size() <= MaxLength) return;
    QTextCursor cursor = SMSMemo->textCursor();
    // The cursor is read before setPlainText, which resets it to the start. Text of 170 characters
    // with the cursor at 165 is cut to 160 and the cursor put at 160. setPlainText fires
    // textChanged again; that nested call finds 160 characters and returns at once.
    int at = std::min(cursor.position(), MaxLength);
    SMSMemo->setPlainText(text.left(MaxLength));
    cursor = SMSMemo->textCursor();
    cursor.setPosition(at);
    SMSMemo->setTextCursor(cursor);
  });

  SendSMSButton = new QPushButton(tr("Отправить"));
  SendSMSButton->setObjectName(QStringLiteral("SendSMSButton"));
  SendSMSButton->setDefault(true);
  connect(SendSMSButton, &QPushButton::clicked, this, &TSMSChatForm::SendSMSButtonClick);
  EnterPresses(SMSMemo, SendSMSButton);  // the message is one paragraph

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(incoming, 1);
  layout->addWidget(phone);
  layout->addWidget(message);
  layout->addWidget(SendSMSButton);
  resize(301, 260);
  // Runs after resize, since rect() must have its final size: 301 by 260 has its centre at (150,
  // 129), and taking that from the screen's centre gives the top left corner.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

QStringList TSMSChatForm::DisplayedLines() const {
  QStringList lines;
  for (QTextBlock block = SMSMemo->document()->begin(); block.isValid(); block = block.next()) {
    QString text = block.text();
    QTextLayout* layout = block.layout();
    // A block not laid out yet has no lines to report, so its whole text counts as one line.
    int count = layout ? layout->lineCount() : 0;
    if (count <= 1) {
      lines << text;
      continue;
    }
    for (int i = 0; i < count; ++i) {
      QTextLine line = layout->lineAt(i);
      lines << text.mid(line.textStart(), line.textLength());
    }
  }
  // An empty document still has one empty block. Dropping it leaves no lines, so CommaText gives
  // an empty string for an empty message.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

void TSMSChatForm::AddIncoming(const QString& Line) { InSMSMemo->appendPlainText(Line); }

void TSMSChatForm::SendSMSButtonClick() {
  Services.StatusMessage(tr("Отправка SMS..."));
  QString text = CommaText(DisplayedLines());
  // The engine sends nothing for an empty text or while offline.
  Services.Engine().SendSMS(ToEngine(PhoneNumberEdit->text()), ToEngine(text));
  SMSMemo->clear();
}

// Each time the window is shown, the cursor goes to the message, ready for typing.
void TSMSChatForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  SMSMemo->setFocus();
}

}  // namespace zv::app
