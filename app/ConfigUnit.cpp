/*
 * Builds the window's widget tree in the constructor and ties its buttons to the application's
 * services. Contact text travels both ways between the memo and the store, but only on a click:
 * nothing here refreshes the memo by itself, so it may lag behind the store. Status lines take a
 * separate path, coming in one at a time from outside through AddStatusLine.
 */
#include "app/ConfigUnit.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

namespace zv::app {

TAlphaForm::TAlphaForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("AlphaForm"));
  setWindowTitle(QStringLiteral("Velt.about:config"));

  // Boxes and memos are made without a parent; adding them to a layout or the splitter gives them
  // one, which then deletes them.
  auto* contacts = new QGroupBox(tr("Все данные о контактах"));
  ContactsMemo = new QPlainTextEdit;
  ContactsMemo->setObjectName(QStringLiteral("ContactsMemo"));
  ContactsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  ContactsMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  (new QVBoxLayout(contacts))->addWidget(ContactsMemo);

  auto* actions = new QGroupBox(tr("Действия"));
  SyncContactsButton = new QPushButton(tr("Прочитать верхний список"));
  SetContactsButton = new QPushButton(tr("Установить"));
  RefreshContactsButton = new QPushButton(tr("Обновить ListView"));
  DisconnectButton = new QPushButton(tr("Разорвать соединение"));
  auto* buttons = new QHBoxLayout(actions);
  for (QPushButton* b :
       {SyncContactsButton, SetContactsButton, RefreshContactsButton, DisconnectButton})
    buttons->addWidget(b);
  buttons->addStretch(1);

  auto* upper = new QWidget;
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  upperLayout->addWidget(contacts, 1);
  upperLayout->addWidget(actions);

  auto* history = new QGroupBox(tr("История сообщений в строке статуса"));
  StatusHistoryMemo = new QPlainTextEdit;
  StatusHistoryMemo->setObjectName(QStringLiteral("StatusHistoryMemo"));
  StatusHistoryMemo->setReadOnly(true);
  StatusHistoryMemo->setMaximumBlockCount(MaxStatusHistoryLines);  // the newest lines
  StatusHistoryMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  StatusHistoryMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  StatusHistoryMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  (new QVBoxLayout(history))->addWidget(StatusHistoryMemo);

  Splitter = new QSplitter(Qt::Vertical);
  Splitter->addWidget(upper);
  Splitter->addWidget(history);
  Splitter->setStretchFactor(0, 1);
  // The two heights add up to the 453 of the resize below: 176 above, 277 for the history. Only
  // the upper part has a stretch factor, so it takes the extra height when the window grows.
  Splitter->setSizes({453 - 277, 277});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(Splitter);

  connect(SyncContactsButton, &QPushButton::clicked, this,
          [this] { ContactsMemo->setPlainText(Services.ContactStoreLines().join(u'\n')); });
  connect(SetContactsButton, &QPushButton::clicked, this, [this] {
    QString text = ContactsMemo->toPlainText();
    // Splitting an empty text would give one empty line, so an empty memo is turned into an empty
    // list explicitly.
    QStringList lines = text.isEmpty() ? QStringList() : text.split(u'\n');
    // A final line break is no extra line: "a\nb\n" splits into "a", "b" and "", and the last is
    // dropped.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    Services.SetContactStoreLines(lines);
  });
  connect(RefreshContactsButton, &QPushButton::clicked, this,
          [this] { Services.RefreshContactList(); });
  connect(DisconnectButton, &QPushButton::clicked, this,
          [this] { Services.Engine().Disconnect(); });

  // The size must be set before centring, since rect() is read for it. On a 1920x1080 area
  // starting at 0,0 the window goes to 959-343, 539-226, that is 616,313.
  resize(688, 453);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TAlphaForm::AddStatusLine(const QString& Line) { StatusHistoryMemo->appendPlainText(Line); }

}  // namespace zv::app
