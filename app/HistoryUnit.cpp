/*
 * Shows logged conversations day by day and runs searches whose hits jump into them. ShowContact
 * loads a whole file into FLines and fills the day rows; selecting a row makes ShowDay copy that
 * day's lines into the memo. Search first brings the index up to date on a worker thread, which
 * posts Synced back to the window's thread, where the query runs and FHits is filled. The widgets,
 * FHits and the two search flags belong to the window's thread; the worker shares FStop and opens
 * its own index connection.
 */
#include "app/HistoryUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QVBoxLayout>
#include <utility>

namespace zv::app {

THistoryForm::THistoryForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S) {
  setObjectName(QStringLiteral("HistoryForm"));
  setWindowTitle(tr("История сообщений"));

  ContactComboBox = new QComboBox;
  ContactComboBox->setObjectName(QStringLiteral("ContactComboBox"));
  DaysList = new QListWidget;
  DaysList->setObjectName(QStringLiteral("DaysList"));
  DayMemo = new QPlainTextEdit;
  DayMemo->setObjectName(QStringLiteral("DayMemo"));
  DayMemo->setReadOnly(true);

  WordsEdit = new QLineEdit;
  WordsEdit->setObjectName(QStringLiteral("WordsEdit"));
  WordsEdit->setPlaceholderText(tr("Слова для поиска"));
  WordsEdit->setClearButtonEnabled(true);
  FromCheckBox = new QCheckBox(tr("с"));
  FromEdit = new QDateEdit(QDate::currentDate().addMonths(-1));
  ToCheckBox = new QCheckBox(tr("по"));
  ToEdit = new QDateEdit(QDate::currentDate());
  for (QDateEdit* e : {FromEdit, ToEdit}) {
    e->setCalendarPopup(true);
    // Matches the unchecked boxes; from here on the toggled signals keep both in step. While a box
    // is unchecked, Synced passes an invalid date, which means no bound.
    e->setEnabled(false);
  }
  connect(FromCheckBox, &QCheckBox::toggled, FromEdit, &QWidget::setEnabled);
  connect(ToCheckBox, &QCheckBox::toggled, ToEdit, &QWidget::setEnabled);
  SearchButton = new QPushButton(tr("Найти"));
  SearchButton->setDefault(true);
  ResultsList = new QListWidget;
  ResultsList->setObjectName(QStringLiteral("ResultsList"));

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("Контакт:")));
  top->addWidget(ContactComboBox, 1);
  auto* search = new QHBoxLayout;
  search->addWidget(WordsEdit, 2);
  search->addWidget(FromCheckBox);
  search->addWidget(FromEdit);
  search->addWidget(ToCheckBox);
  search->addWidget(ToEdit);
  search->addWidget(SearchButton);

  auto* conversation = new QSplitter(Qt::Horizontal);
  conversation->addWidget(DaysList);
  conversation->addWidget(DayMemo);
  conversation->setStretchFactor(1, 1);
  conversation->setSizes({130, 470});
  auto* parts = new QSplitter(Qt::Vertical);
  parts->addWidget(conversation);
  parts->addWidget(ResultsList);
  parts->setSizes({320, 140});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(search);
  layout->addWidget(parts, 1);
  resize(640, 520);

  FillContacts();
  // activated reports the user's choice and not setCurrentIndex, so ShowContact can set the box
  // without being called again.
  connect(ContactComboBox, &QComboBox::activated, this,
          [this](int I) { ShowContact(ContactComboBox->itemData(I).toString()); });
  connect(DaysList, &QListWidget::currentRowChanged, this, &THistoryForm::ShowDay);
  connect(SearchButton, &QPushButton::clicked, this, &THistoryForm::Search);
  connect(WordsEdit, &QLineEdit::returnPressed, this, &THistoryForm::Search);
  connect(ResultsList, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* Item) { OpenHit(ResultsList->row(Item)); });
}

THistoryForm::~THistoryForm() {
  // The order matters: the flag makes Sync leave its loops early, and the join keeps this object
  // alive until the thread has finished with it. Destroying a joinable std::thread would end the
  // program.
  FStop = true;
  if (FSync.joinable()) FSync.join();
}

QString THistoryForm::Dir() const { return Services.Settings().SessionDir; }

THistoryIndex& THistoryForm::Index() {
  // One index per account: the folder changes with the account.
  if (!FIndex || FIndexDir != Dir()) {
    FIndexDir = Dir();
    FIndex = std::make_unique<THistoryIndex>(FIndexDir);
  }
  return *FIndex;
}

void THistoryForm::FillContacts() {
  ContactComboBox->clear();
  ContactComboBox->addItem(tr("Все контакты"), QString());
  const QStringList files =
      QDir(Dir()).entryList({QStringLiteral("*.txt.log")}, QDir::Files, QDir::Name);
  for (const QString& name : files) {
    const QString uin = name.left(name.size() - 8);
    const QString nick = Services.ContactField(uin, QStringLiteral("Nick"));
    ContactComboBox->addItem(nick.isEmpty() ? uin : nick + QStringLiteral(" (") + uin + u')', uin);
  }
}

void THistoryForm::ShowContact(const QString& UIN) {
  // A history may have appeared since the box was filled, so an unknown contact causes a refill.
  // If it is still not found, the first row, all contacts, is selected.
  if (ContactComboBox->findData(UIN) < 0) FillContacts();
  ContactComboBox->setCurrentIndex(std::max(0, ContactComboBox->findData(UIN)));
  DaysList->clear();
  DayMemo->clear();
  FLines.clear();
  if (UIN.isEmpty()) return;
  FLines = ReadHistoryFile(Dir() + u'/' + UIN + QStringLiteral(".txt.log"));
  QDate last;
  for (const THistoryLine& line : FLines) {
    // One row for each run of equal days; the date itself goes into the item's data, so ShowDay
    // and OpenHit need not parse the label.
    if (line.Day == last) continue;
    last = line.Day;
    auto* item = new QListWidgetItem(QLocale().toString(line.Day, QLocale::ShortFormat));
    item->setData(Qt::UserRole, line.Day);
    DaysList->addItem(item);
  }
  // Selecting the last row shows its day through currentRowChanged and ShowDay, which is why
  // FLines has to be filled before this.
  DaysList->setCurrentRow(DaysList->count() - 1);
}

void THistoryForm::ShowDay(int Row) {
  DayMemo->clear();
  if (Row < 0 || Row >= DaysList->count()) return;
  const QDate day = DaysList->item(Row)->data(Qt::UserRole).toDate();
  QStringList text;
  // Lines are gathered from the whole file, even if the day occurs in separate stretches. OpenHit
  // counts lines by the same rule, so the two must change together.
  for (const THistoryLine& line : FLines)
    if (line.Day == day) text << line.Text;
  DayMemo->setPlainText(text.join(u'\n'));
}

void THistoryForm::Search() {
  if (FSyncing) {
    // Requests made during a sync collapse into one: Synced starts a single new search instead of
    // showing results.
    FSearchAgain = true;
    return;
  }
  ResultsList->clear();
  FHits.clear();
  if (!Index().Ok()) {
    ResultsList->addItem(tr("Поиск недоступен: %1").arg(Index().Error()));
    return;
  }
  ResultsList->addItem(tr("Поиск…"));
  FSyncing = true;
  // The previous thread has posted Synced by now but may still be closing its index. It must be
  // joined, because assigning to a joinable std::thread ends the program.
  if (FSync.joinable()) FSync.join();
  // A connection of its own on the thread; the answer comes back through the event loop.
  FSync = std::thread([this, dir = FIndexDir] {
    THistoryIndex index(dir);
    index.Sync(&FStop);
    // Queued, so Synced runs on the window's thread, where widgets may be touched.
    if (!FStop) QMetaObject::invokeMethod(this, &THistoryForm::Synced, Qt::QueuedConnection);
  });
}

void THistoryForm::Synced() {
  FSyncing = false;
  if (std::exchange(FSearchAgain, false)) {
    Search();
    return;
  }
  ResultsList->clear();
  // The fields are read now, after the sync, so edits made while it ran count in this search.
  FHits = Index().Search(WordsEdit->text(), ContactComboBox->currentData().toString(),
                         FromCheckBox->isChecked() ? FromEdit->date() : QDate(),
                         ToCheckBox->isChecked() ? ToEdit->date() : QDate());
  for (const THistoryHit& hit : FHits) {
    const QString nick = Services.ContactField(hit.UIN, QStringLiteral("Nick"));
    // Rows are added in the order of FHits, so a row number is an index into it. Notes such as the
    // one for no results are rows too, but FHits is empty then and OpenHit ignores them.
    ResultsList->addItem(QLocale().toString(hit.Day, QLocale::ShortFormat) + u' ' +
                         (nick.isEmpty() ? hit.UIN : nick) + QStringLiteral(": ") + hit.Text);
  }
  if (FHits.empty()) ResultsList->addItem(tr("Ничего не найдено."));
}

void THistoryForm::OpenHit(int Index) {
  if (Index < 0 || Index >= int(FHits.size())) return;
  const THistoryHit hit = FHits[size_t(Index)];
  // The conversation is read again just when another contact is shown or no lines are loaded.
  if (ContactComboBox->currentData().toString() != hit.UIN || FLines.empty()) ShowContact(hit.UIN);
  // The index and the lines in memory were read at different times, so the number is checked
  // before it is used.
  if (hit.Line < 0 || hit.Line >= int(FLines.size())) return;
  for (int r = 0; r < DaysList->count(); ++r)
    if (DaysList->item(r)->data(Qt::UserRole).toDate() == FLines[size_t(hit.Line)].Day)
      DaysList->setCurrentRow(r);
  // The line's place within its day.
  int inDay = 0;
  for (int i = 0; i < hit.Line; ++i)
    if (FLines[size_t(i)].Day == FLines[size_t(hit.Line)].Day) ++inDay;
  QTextCursor c(DayMemo->document()->findBlockByNumber(inDay));
  // KeepAnchor leaves the anchor at the start of the block, so the move selects the whole line.
  c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  DayMemo->setTextCursor(c);
  DayMemo->centerCursor();
}

}  // namespace zv::app
