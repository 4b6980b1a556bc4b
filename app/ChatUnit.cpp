/*
 * Runs one contact's chat window: it shows and stores the history, and sends what is typed in the
 * chosen form. Incoming and outgoing messages meet in AddToHistory, which builds the line;
 * AppendLine then shows it, marks its links and passes it to AppendToFile. The file is read once
 * when the window is built, appended to while it lives and cut to FKeep lines when it is
 * destroyed. Keys and link clicks come in through eventFilter, and typing notices are driven by
 * edits and two timers.
 */
#include "app/ChatUnit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "app/Speller.h"
#include "platform/CodePage.h"
#include "protocol/CodeTables.h"
#include "protocol/Converters.h"

namespace zv::app {

namespace {

const char ErrorCaption[] = QT_TRANSLATE_NOOP("zv::app::TChatForm", "ZV - ошибка");

// Web and FTP addresses, up to a blank or a character no address holds unescaped.
const QRegularExpression& LinkPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"((?:https?|ftp)://[^\s<>"]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// Marks the addresses in the blocks from From on as links.
void MarkLinks(QTextBlock From, const QColor& Color) {
  // Runs to the end of the document, so a caller passes the first new block and older ones are not
  // searched again.
  for (QTextBlock block = From; block.isValid(); block = block.next()) {
    const QString text = block.text();
    if (!text.contains(QStringLiteral("://"))) continue;
    auto matches = LinkPattern().globalMatch(text);
    while (matches.hasNext()) {
      QRegularExpressionMatch m = matches.next();
      QString href = m.captured();
      // A sentence's punctuation after an address is not part of it.
      while (!href.isEmpty() && QStringLiteral(".,;:!?)'").contains(href.back())) href.chop(1);
      // Nothing but punctuation followed the slashes: the trimming took it all and left a bare
      // scheme, which is no address.
      if (href.endsWith(QStringLiteral("://"))) continue;
      QTextCursor cursor(block);
      // Match positions count from the block's start, cursor positions from the document's: a
      // match at 4 in a block at 100, 20 characters long after trimming, selects 104 to 124.
      cursor.setPosition(block.position() + static_cast<int>(m.capturedStart()));
      cursor.setPosition(cursor.position() + static_cast<int>(href.size()),
                         QTextCursor::KeepAnchor);
      QTextCharFormat link;
      link.setAnchor(true);
      link.setAnchorHref(href);
      link.setFontUnderline(true);
      link.setForeground(Color);
      cursor.mergeCharFormat(link);
    }
  }
}

QString Prefix(int Kind) {
  switch (Kind) {
    case hkMessage:
    case hkDirectMessage:
      return {};
    case hkSMS:
      return QStringLiteral("[SMS] ");
    case hkURL:
      return QStringLiteral("[URL] ");
    case hkContactsRequest:
      return QStringLiteral("[CR] ");
    case hkContacts:
      return QStringLiteral("[Contacts] ");
    case hkAuth:
      return QStringLiteral("[Auth] ");
    case hkDirectContactsRequest:
      return QStringLiteral("[CRDC] ");
    case hkDirectContacts:
      return QStringLiteral("[ContactsDC] ");
    case hkError:
      return QStringLiteral("[Error] ");
    default:
      return QStringLiteral("[Unknown type] ");
  }
}

// A text that is RTF (older clients send it so) as plain text; any other text as it is.
QString PlainText(const QString& Text) {
  if (!Text.startsWith(QStringLiteral("{\\rtf1"))) return Text;
  return FromEngine(RTFToPlainText(ToEngine(Text)));
}

// The lines of a history file's text, without the empty piece after the last line break.
QStringList SplitLines(QString Text) {
  Text.remove(u'\r');
  QStringList lines = Text.split(u'\n');
  // Only one empty piece goes: a text ending in two line breaks keeps its blank line, while an
  // empty text, which splits into one empty piece, becomes an empty list.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Text and its encoding: UTF-8 when it is valid UTF-8, the network code page otherwise.
QString DecodeHistory(const QByteArray& Bytes, bool& WasUTF8) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(Bytes);
  // hasError tells something only after the text has been decoded, which the assignment above
  // does. Plain ASCII passes as UTF-8, so such a file is not rewritten.
  WasUTF8 = !utf8.hasError();
  if (WasUTF8) return text;
  return QString::fromStdString(CodePageToUTF8(Bytes.toStdString()));
}

// Writes Lines as the whole file, in a new file put in the old one's place.
bool RewriteHistory(const QString& Path, const QStringList& Lines) {
  // QSaveFile writes to a temporary file; commit puts it in place and fails if a write failed, so
  // the old history survives each false return.
  QSaveFile out(Path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  for (const QString& line : Lines) out.write((line + u'\n').toUtf8());
  return out.commit();
}

}  // namespace

// The order counts. The timers are made after the handler that uses them is connected, so the
// input must stay empty until then; the history is loaded once HistoryMemo is ready, and the
// session line comes after it.
TChatForm::TChatForm(TAppServices& S, const QString& Uin, QWidget* Parent)
    : QWidget(Parent, S.ChatsInTaskbar() ? Qt::Window : Qt::Tool),
      Services(S),
      FUIN(Uin),
      // Fixed for the window's life: it may close after its owner has begun to go.
      FPath(S.Settings().SessionDir + u'/' + Uin + QStringLiteral(".txt.log")),
      FSessionDir(S.Settings().SessionDir),
      FKeep(std::max(1, S.Settings().MaxLogLines)) {
  setObjectName(QStringLiteral("ChatForm"));
  SetCaptionFromNick();
  setWindowIcon(Services.ContactIcon(FUIN));

  auto* historyBox = new QGroupBox(tr("История сообщений"));
  HistoryMemo = new QPlainTextEdit;
  HistoryMemo->setReadOnly(true);
  HistoryMemo->setObjectName(QStringLiteral("HistoryMemo"));
  // The history keeps the longest history allowed and the line being added.
  HistoryMemo->setMaximumBlockCount(FKeep + 1);
  HistoryMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Mouse events reach the viewport, not the text widget itself, hence the filter there. Tracking
  // makes moves arrive with no button held, which the hand cursor over a link needs.
  HistoryMemo->viewport()->installEventFilter(this);
  HistoryMemo->viewport()->setMouseTracking(true);
  OpenLink = [](const QUrl& Url) { QDesktopServices::openUrl(Url); };
  (new QVBoxLayout(historyBox))->addWidget(HistoryMemo);

  auto* outBox = new QGroupBox(tr("Исходящее сообщение"));
  OutMessMemo = new QPlainTextEdit;
  OutMessMemo->setObjectName(QStringLiteral("OutMessMemo"));
  OutMessMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  OutMessMemo->setTabChangesFocus(true);
  OutMessMemo->installEventFilter(this);
  OutMessMemo->setPlaceholderText(S.Settings().EnterSends
                                      ? tr("Enter — отправить, Shift+Enter — новая строка")
                                      : tr("Ctrl+Enter — отправить"));
  (new QVBoxLayout(outBox))->addWidget(OutMessMemo);
  AttachSpelling(OutMessMemo, S.Settings().SpellCheck);
  outBox->setMinimumHeight(60);

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->addWidget(historyBox);
  splitter->addWidget(outBox);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  // The history gets most of the height: the input holds a few lines.
  splitter->setSizes({300, 90});

  auto* optionsBox = new QGroupBox(tr("Опции"));
  MsgTypeComboBox = new QComboBox;
  // Send switches on the position in this list, so the items must stand in the order of the sk
  // constants.
  MsgTypeComboBox->addItems({tr("Авто"), tr("Обычное ICQ-сообщение"), QStringLiteral("ICQ+SMS"),
                             QStringLiteral("SMS"), QStringLiteral("URL"), tr("Запрос контактов"),
                             tr("Контакт-лист"), tr("Запрос об авторизации"),
                             tr("ICQ-сообщение напрямую"), tr("Запрос контактов напрямую"),
                             tr("Контакт-лист напрямую")});
  MsgTypeComboBox->setCurrentIndex(skAuto);
  SendAction = new QAction(tr("Отправить (&Send)"), this);
  SendAction->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  // With this context the action answers whenever the focus is anywhere in this window, which also
  // requires addAction below; other chats keep their own.
  SendAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  SendAction->setEnabled(false);
  addAction(SendAction);
  connect(SendAction, &QAction::triggered, this, &TChatForm::Send);
  SendButton = new QPushButton(SendAction->text());
  SendButton->setEnabled(false);
  // The button goes through the action and takes its enabled state from it, so that shortcut,
  // button and Enter share one gate.
  connect(SendButton, &QPushButton::clicked, SendAction, &QAction::trigger);
  connect(SendAction, &QAction::changed, SendButton,
          [this] { SendButton->setEnabled(SendAction->isEnabled()); });
  auto* options = new QHBoxLayout(optionsBox);
  TypingLabel = new QLabel;
  TypingLabel->setObjectName(QStringLiteral("TypingLabel"));
  // Room is kept for the longest text the label takes, so the row does not shift when the notice
  // comes and goes.
  TypingLabel->setMinimumWidth(TypingLabel->fontMetrics().horizontalAdvance(tr("печатает…")) + 8);
  options->addWidget(TypingLabel);
  options->addWidget(new QLabel(tr("Тип сообщения:")));
  options->addWidget(MsgTypeComboBox, 1);
  options->addWidget(SendButton);

  connect(OutMessMemo, &QPlainTextEdit::textChanged, this, [this] {
    QString text = OutMessMemo->toPlainText();
    if (text.size() > MaxOutgoing) {  // the outgoing text holds 3,000 characters at most
      // Without the blocker setPlainText would run this handler again from inside itself. An input
      // of 3,500 characters is cut to MaxOutgoing, and the handler then goes on with the shortened
      // text.
      QSignalBlocker quiet(OutMessMemo);
      OutMessMemo->setPlainText(text.left(MaxOutgoing));
      OutMessMemo->moveCursor(QTextCursor::End);
    }
    const bool empty = OutMessMemo->toPlainText().isEmpty();
    SendAction->setEnabled(!empty);
    TellTyping(Typing.Edited(TTypingState::TClock::now(), empty));
    if (!empty) TypingTimer->start();
  });
  // The pause is told once five seconds pass without a key.
  TypingTimer = new QTimer(this);
  TypingTimer->setSingleShot(true);
  // The 50 ms on top make the timer fire once PauseAfter has passed, so that Tick is not asked a
  // moment too early.
  TypingTimer->setInterval(std::chrono::milliseconds(TTypingState::PauseAfter) +
                           std::chrono::milliseconds(50));
  connect(TypingTimer, &QTimer::timeout, this,
          [this] { TellTyping(Typing.Tick(TTypingState::TClock::now())); });
  PeerTypingTimer = new QTimer(this);
  PeerTypingTimer->setSingleShot(true);
  // A contact's notice lapses after ten seconds unless another one restarts the timer, in case the
  // end is never told.
  PeerTypingTimer->setInterval(10000);
  connect(PeerTypingTimer, &QTimer::timeout, this, [this] { PeerTyping(TYPING_STOPPED); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(optionsBox);
  resize(480, 440);
  OutMessMemo->setFocus();

  LoadHistory();
  if (S.StartChatSession(Uin))
    AppendLine(QStringLiteral("Session start time: ") +
               QLocale().toString(QDate::currentDate(), QLocale::ShortFormat) + u' ' +
               LongTimeText(QTime::currentTime()) + u'.');
}

TChatForm::~TChatForm() { TrimHistoryFile(); }

void TChatForm::TellTyping(int State) {
  // A negative state from the typing logic means there is nothing new to tell.
  if (State < 0) return;
  TICQClient& e = Services.Engine();
  if (e.LoggedIn()) e.SendTyping(FUIN.toUInt(), static_cast<Word>(State));
}

void TChatForm::PeerTyping(int State) {
  // Any state but TYPING_BEGUN clears the notice. The label's text is the only record of it:
  // PeerIsTyping reads it back.
  const bool typing = State == TYPING_BEGUN;
  TypingLabel->setText(typing ? tr("печатает…") : QString());
  if (typing)
    PeerTypingTimer->start();
  else
    PeerTypingTimer->stop();
}

bool TChatForm::PeerIsTyping() const { return !TypingLabel->text().isEmpty(); }

QString TChatForm::HistoryFilePath() const { return FPath; }

QStringList TChatForm::HistoryLines() const { return SplitLines(HistoryMemo->toPlainText()); }

void TChatForm::LoadHistory() {
  QFile file(HistoryFilePath());
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    ShowMessageLater(this, QMessageBox::Critical, TChatForm::tr(ErrorCaption),
                     tr("Невозможно прочитать историю сообщений!"));
    return;
  }
  bool utf8 = true;
  QStringList lines = SplitLines(DecodeHistory(file.readAll(), utf8));
  // Closed before the rewrite, since some systems refuse to replace a file that is open.
  file.close();
  // An older file in the code page becomes UTF-8 before anything is appended to it.
  if (!utf8) RewriteHistory(HistoryFilePath(), lines);
  // The newest lines stay: 130 lines with FKeep at 100 start at index 30.
  if (lines.size() > FKeep) lines = lines.mid(lines.size() - FKeep);
  HistoryMemo->setPlainText(lines.join(u'\n'));
  // Links are not stored in the file, only found again in its text.
  MarkLinks(HistoryMemo->document()->begin(), palette().color(QPalette::Link));
  LineCount = static_cast<int>(lines.size());
}

void TChatForm::AppendToFile(const QString& Line) {
  if (!History.isOpen()) {
    // After one failure the window stops writing for good: the lines still appear, and the message
    // is not repeated for each of them.
    if (HistoryFailed) return;
    QDir().mkpath(FSessionDir);
    History.setFileName(HistoryFilePath());
    if (!History.open(QIODevice::WriteOnly | QIODevice::Append)) {
      HistoryFailed = true;
      ShowMessageLater(this, QMessageBox::Critical, TChatForm::tr(ErrorCaption),
                       tr("Невозможно сохранить историю сообщений!"));
      return;
    }
  }
  // Written through at once: a line shown is a line kept, whatever happens next.
  QByteArray bytes = (Line + u'\n').toUtf8();
  // The byte count shows a short write, and flush a failure that Qt's buffer would otherwise hide
  // until later.
  if (History.write(bytes) != bytes.size() || !History.flush()) {
    History.close();
    HistoryFailed = true;
    ShowMessageLater(this, QMessageBox::Critical, TChatForm::tr(ErrorCaption),
                     tr("Невозможно сохранить историю сообщений!"));
  }
}

void TChatForm::TrimHistoryFile() {
  // The file is open only if this window wrote a line; an untouched history is left as it is.
  if (!History.isOpen()) return;
  History.close();
  QFile file(HistoryFilePath());
  if (!file.open(QIODevice::ReadOnly)) return;
  bool utf8 = true;
  QStringList lines = SplitLines(DecodeHistory(file.readAll(), utf8));
  file.close();
  if (lines.size() <= FKeep) return;
  // The message gets no parent, because the window is being destroyed.
  if (!RewriteHistory(HistoryFilePath(), lines.mid(lines.size() - FKeep)))
    ShowMessageLater(nullptr, QMessageBox::Critical, TChatForm::tr(ErrorCaption),
                     tr("Невозможно сохранить историю сообщений!"));
}

void TChatForm::AppendLine(const QString& Line) {
  // Added with a format of its own: appending through the widget would take the format where
  // the user last clicked, a link's.
  QScrollBar* bar = HistoryMemo->verticalScrollBar();
  // Asked before the insertion, which moves the maximum. A user who has scrolled up to read is
  // left there.
  const bool atBottom = bar->value() == bar->maximum();
  QTextDocument* doc = HistoryMemo->document();
  // A cursor of its own leaves the widget's caret and selection alone.
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  const QTextCharFormat plain;
  // A new block is a new line; the first text goes into the block that an empty document already
  // has, or a blank line would stand on top.
  if (!doc->isEmpty()) end.insertBlock(QTextBlockFormat(), plain);
  end.insertText(Line, plain);
  // Line breaks in the entry make blocks of their own: with two breaks and ten blocks in all, the
  // entry starts at block 7 and covers 7 to 9.
  if (Line.contains(QStringLiteral("://")))
    MarkLinks(doc->findBlockByNumber(doc->blockCount() - 1 - static_cast<int>(Line.count(u'\n'))),
              palette().color(QPalette::Link));
  if (atBottom) bar->setValue(bar->maximum());
  LineCount += static_cast<int>(Line.count(u'\n')) + 1;
  AppendToFile(Line);
}

// Builds one entry from its parts in a fixed order: offline mark, time, kind mark, sender, text.
// Sent is in seconds since the epoch; at 0 or less the present time is used.
void TChatForm::AddToHistory(int Kind, bool Own, bool Offline, const QString& Msg, qint64 Sent) {
  QString line;
  if (Offline) line += QStringLiteral("[Offline] ");
  QString when = LongTimeText(QTime::currentTime());
  if (Sent > 0) {  // in local time, with its date when that was not today
    const QDateTime sent = QDateTime::fromSecsSinceEpoch(Sent).toLocalTime();
    when = LongTimeText(sent.time());
    if (sent.date() != QDate::currentDate())
      when = QLocale().toString(sent.date(), QLocale::ShortFormat) + u' ' + when;
  }
  line += u'[' + when + QStringLiteral("] ");
  line += Prefix(Kind);
  if (Own) {
    line += QStringLiteral("<Me> ");
  } else {
    QString nick = Services.ContactField(FUIN, QStringLiteral("Nick"));
    line += u'<' + (nick.isEmpty() ? FUIN : nick) + QStringLiteral("> ");
  }
  line += HistoryEntryText(PlainText(Msg));
  AppendLine(line);
  if (Services.PopupsOn()) ShowQuietly();
}

void TChatForm::AddNote(const QString& Text) {
  AppendLine(u'[' + LongTimeText(QTime::currentTime()) + QStringLiteral("] * ") +
             HistoryEntryText(Text));
}

void TChatForm::MessageReceive(int Kind, const QString& Text, bool Offline, qint64 Sent) {
  AddToHistory(Kind, false, Offline, Text, Sent);
  if (!Offline) PeerTyping(TYPING_STOPPED);  // what was typed has come
  // With pop-ups on, AddToHistory has already shown the window, so StartAlarm starts the services'
  // alarm only for one that is still hidden.
  StartAlarm();
  if (Services.PopupsOn()) ShowQuietly();
}

void TChatForm::AuthMsgReceive(bool Granted, const QString& Reason) {
  // The sum binds tighter than the choice: the reason goes with a refusal only.
  AddToHistory(hkAuth, false, false, Granted ? tr("Вы были авторизованы") : tr("Отказ: ") + Reason);
  StartAlarm();
}

void TChatForm::StartAlarm() {
  if (Services.FlashOn()) QApplication::alert(this);
  if (!isVisible()) Services.StartAlarm();
}

bool TChatForm::ParseContacts(const QString& Text, TStringList& List) {
  for (const QString& line : SplitLines(Text)) {
    if (line.isEmpty()) continue;  // a blank line (a last line break) holds no entry
    for (const QString& entry : line.split(u' ')) {
      // 12345=Bob passes with the sign at 5; 12345 alone (-1) and =Bob (0) fail. So do the empty
      // piece between two blanks and the second word of a nick written with a blank.
      qsizetype eq = entry.indexOf(u'=');
      bool valid = eq > 0;
      // isDigit also accepts the digits of other scripts, hence the limit to ASCII.
      for (qsizetype i = 0; valid && i < eq; ++i) valid = entry[i].isDigit() && entry[i] < u'\x80';
      if (!valid) {
        ShowMessage(this, QMessageBox::Critical, QStringLiteral("Zorvik ICQ"),
                    tr("Неверный формат списка! Чтобы отправить контакты укажите "
                       "через пробел или на разных строках записи вида: "
                       "\"<UIN>=[Nick]\" (без кавычек). Обращаю внимание, что писать "
                       "равно (\"=\") после УИНа обязательно!"));
        // List may already hold the entries before the bad one; both callers drop it on false.
        return false;
      }
      List.Add(ToEngine(entry));
    }
  }
  return true;
}

// Each case hands the text to the engine and logs the outcome. A break leads to the common end,
// which empties the input; a return keeps the text there.
void TChatForm::Send() {
  const QString text = OutMessMemo->toPlainText();
  if (text.isEmpty()) return;
  TICQClient& e = Services.Engine();
  if (!e.LoggedIn()) {  // the text stays, to be sent once the connection is back
    Services.StatusMessage(tr("Нет соединения: сообщение не отправлено."));
    return;
  }
  const TVeltCommon& s = Services.Settings();
  const Cardinal uin = FUIN.toUInt();
  const std::string bytes = ToEngine(text);
  // bounded gives 0 to 32766, so the ID is 1 to 32767 and never 0.
  auto randomId = [] { return static_cast<Word>(QRandomGenerator::global()->bounded(32767) + 1); };
  auto logged = [&](int Kind, const QString& Sound) {
    AddToHistory(Kind, true, false, text);
    Services.PlaySoundFile(Sound);
  };
  auto failed = [&](const char* What) {
    AddToHistory(hkError, true, false, QString::fromLatin1(What));
  };
  switch (MsgTypeComboBox->currentIndex()) {
    case skAuto:
      // Directly only over a connection that stands already; none is opened for it.
      if (e.SendMessageDirect(uin, bytes, false) != 0) {
        logged(hkDirectMessage, s.SoundOutICQDirect);
      } else {
        // The direct call gave 0, so the text goes the ordinary way and is logged with that kind
        // and sound.
        e.SendMessage(uin, bytes);
        logged(hkMessage, s.SoundOutICQ);
      }
      break;
    case skMessage:
      e.SendMessage(uin, bytes);
      logged(hkMessage, s.SoundOutICQ);
      break;
    case skMessageAndSMS:
      e.SendMessage(uin, bytes);
      logged(hkMessage, s.SoundOutICQ);
      e.SendSMS(ToEngine(Services.ContactField(FUIN, QStringLiteral("Cellular"))), bytes);
      logged(hkSMS, s.SoundOutSMS);
      break;
    case skSMS:
      e.SendSMS(ToEngine(Services.ContactField(FUIN, QStringLiteral("Cellular"))), bytes);
      logged(hkSMS, s.SoundOutSMS);
      break;
    case skURL: {
      // The first line: the URL up to its first blank, then the description; each further line
      // is added to the description, a blank after each but the last.
      QStringList lines = text.split(u'\n');
      qsizetype blank = lines[0].indexOf(u' ');
      QString url = blank < 0 ? lines[0] : lines[0].left(blank);
      QString description = blank < 0 ? QString() : lines[0].mid(blank + 1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        description += lines[i];
        if (i < lines.size() - 1) description += u' ';
      }
      e.SendURL(uin, ToEngine(url), ToEngine(description));
      logged(hkURL, s.SoundOutURL);
      break;
    }
    case skContactsRequest:
      if (e.RequestContacts(uin, bytes, randomId()))
        logged(hkContactsRequest, s.SoundDefault);
      else
        failed("RequestContacts failed.");
      break;
    case skContacts: {
      TStringList list;
      if (!ParseContacts(text, list)) return;  // the text stays for the user to mend
      if (e.SendContacts(uin, list, randomId()))
        logged(hkContacts, s.SoundDefault);
      else
        failed("SendContacts failed.");
      break;
    }
    case skAuthRequest:
      e.SendAuthRequest(uin, bytes);
      logged(hkAuth, s.SoundDefault);
      break;
    case skDirectMessage:
      // Unlike the automatic choice, this one has no other way to fall back on: 0 is logged as an
      // error.
      if (e.SendMessageDirect(uin, bytes, false) != 0)
        logged(hkDirectMessage, s.SoundOutICQDirect);
      else
        failed("SendMessageDirect failed.");
      break;
    case skDirectContactsRequest:
      if (e.RequestContactsDC(uin, bytes) != 0)
        logged(hkDirectContactsRequest, s.SoundDefault);
      else
        failed("RequestContactsDC failed.");
      break;
    case skDirectContacts: {
      TStringList list;
      if (!ParseContacts(text, list)) return;
      if (e.SendContactsDC(uin, list) != 0)
        logged(hkDirectContacts, s.SoundDefault);
      else
        failed("SendContactsDC failed.");
      break;
    }
    default:
      // No type selected (-1): nothing is sent and the text stays.
      return;
  }
  // Sent: the contact hears we stopped, not that the input was emptied.
  TellTyping(Typing.Sent());
  TypingTimer->stop();
  // Clearing runs the textChanged handler with an empty text, which disables SendAction and does
  // not restart the timer stopped above.
  OutMessMemo->clear();
}

void TChatForm::SetCaptionFromNick() {
  const QString nick = Services.ContactField(FUIN, QStringLiteral("Nick"));
  if (nick.isEmpty())
    setWindowTitle(tr("Чат - Unknown [") + FUIN + u']');
  else
    setWindowTitle(tr("Чат - ") + nick + QStringLiteral(" [") + FUIN + u']');
}

void TChatForm::ShowQuietly() {
  SetCaptionFromNick();  // the nick may have come with the list since
  if (!isVisible()) {
    // Set only around show, so the window appears without taking the focus, while later showings
    // behave as usual.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
  // Brought forward only when no window of this program is active; otherwise it could cover the
  // one the user is typing in.
  if (!QApplication::activeWindow()) raise();
}

void TChatForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // The history was loaded before the window had its final layout, so the newest line is scrolled
  // to when it is shown.
  HistoryMemo->verticalScrollBar()->setValue(HistoryMemo->verticalScrollBar()->maximum());
}

bool TChatForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == OutMessMemo && Event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(Event);
    // Enter on the number pad carries this flag, and would match neither test below with it.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (modifiers == Qt::ShiftModifier) {  // a new line (not the line separator Qt makes)
        OutMessMemo->textCursor().insertText(QStringLiteral("\n"));
        return true;
      }
      if (modifiers == Qt::NoModifier && Services.Settings().EnterSends) {
        // The key is swallowed even when the input is empty, so plain Enter adds no line in this
        // mode. Ctrl+Enter is not handled here; it is the action's shortcut.
        if (SendAction->isEnabled()) SendAction->trigger();
        return true;
      }
    }
  }
  if (Watched == HistoryMemo->viewport()) {
    if (Event->type() == QEvent::MouseMove) {
      auto* move = static_cast<QMouseEvent*>(Event);
      HistoryMemo->viewport()->setCursor(HistoryMemo->anchorAt(move->position().toPoint()).isEmpty()
                                             ? Qt::IBeamCursor
                                             : Qt::PointingHandCursor);
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      auto* click = static_cast<QMouseEvent*>(Event);
      QString href = HistoryMemo->anchorAt(click->position().toPoint());
      // A click, not the end of a selection that started on the link.
      if (click->button() == Qt::LeftButton && !href.isEmpty() &&
          !HistoryMemo->textCursor().hasSelection() && OpenLink)
        OpenLink(QUrl(href));
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TChatForm::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // What waited unread is seen once the user brings the window to the front, not when it
  // merely appears or loses the focus.
  if (Event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  Services.SetChatStatus(FUIN, MARK_NONE);
  SetCaptionFromNick();
}

}  // namespace zv::app
