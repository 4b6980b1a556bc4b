/*
 * Builds the window for finding ICQ users and passes its requests to the engine. Each kind of
 * search is an action behind a button; its handler clears the old rows if asked, converts the
 * typed text with ToEngine and makes one engine call. The handlers do not wait for an answer:
 * found users come in separately, one per call of AddResult. The selected row then supplies the
 * UIN for adding a contact, viewing information or opening a chat, which go through the
 * application services.
 */
#include "app/UserSearchUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/WPSearchDataUnit.h"
#include "protocol/RawPacket.h"

namespace zv::app {

namespace {

// The order is shared by the header labels, the cells built in AddResult and the lookups by
// column, so a new column has to be added in all of them.
enum TColumn {
  colUIN,
  colNick,
  colFirst,
  colLast,
  colEmail,
  colStatus,
  colGender,
  colAge,
  colAuth
};

// The button copies the action's text once and follows its enabled state only from the next change
// on. An action that is already disabled when it comes here would get an enabled button.
QPushButton* ButtonFor(QAction* Action) {
  auto* button = new QPushButton(Action->text());
  QObject::connect(button, &QPushButton::clicked, Action, &QAction::trigger);
  QObject::connect(Action, &QAction::changed, button,
                   [button, Action] { button->setEnabled(Action->isEnabled()); });
  return button;
}

}  // namespace

// The White Pages form is created here as a child, so its fields can be read even if the user
// never opens it. Services is kept as a reference and has to outlive the window.
TUserSearchForm::TUserSearchForm(TAppServices& S, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S), WPSearchData(new TWPSearchDataForm(this)) {
  setObjectName(QStringLiteral("UserSearchForm"));
  setWindowTitle(tr("Поиск пользователей ICQ"));

  auto action = [this](const QString& Text) { return new QAction(Text, this); };
  FindUINAction = action(tr("Найти!"));
  SearchByEMailAction = action(tr("Найти!"));
  NameSearchAction = action(tr("Найти!"));
  SearchRandomAction = action(tr("Найти!"));
  OpenWPFormAction = action(tr("Открыть параметры поиска"));
  SearchWPAction = action(tr("Найти!"));
  AddUserAction = action(tr("Добавить в контакты"));
  ViewInfoAction = action(tr("Информация об UIN"));
  OpenChatAction = action(tr("Отправить сообщение"));
  ClearListAction = action(tr("Очистить список"));

  auto group = [](const QString& Title) { return new QGroupBox(Title); };
  UINEdit = new QLineEdit;
  auto* byUIN = group(tr("Поиск по UIN"));
  auto* l1 = new QHBoxLayout(byUIN);
  l1->addWidget(UINEdit, 1);
  l1->addWidget(ButtonFor(FindUINAction));

  EMailEdit = new QLineEdit;
  auto* byMail = group(tr("Поиск по E-mail"));
  auto* l2 = new QHBoxLayout(byMail);
  l2->addWidget(EMailEdit, 1);
  l2->addWidget(ButtonFor(SearchByEMailAction));

  FirstNameEdit = new QLineEdit;
  LastNameEdit = new QLineEdit;
  NickNameEdit = new QLineEdit;
  EMailNameEdit = new QLineEdit;
  auto* byName = group(tr("Поиск по имени"));
  auto* l3 = new QFormLayout(byName);
  l3->addRow(tr("Имя:"), FirstNameEdit);
  l3->addRow(tr("Фамилия:"), LastNameEdit);
  l3->addRow(tr("Ник:"), NickNameEdit);
  l3->addRow(tr("E-Mail:"), EMailNameEdit);
  l3->addRow(ButtonFor(NameSearchAction));

  GroupComboBox = new QComboBox;
  // The position is what gets sent, counted from 1: "Общая" goes out as 1 and "50+" as 8.
  // Inserting or sorting entries would change the group being searched.
  for (const char* g : {QT_TR_NOOP("Общая"), QT_TR_NOOP("Романтики"), QT_TR_NOOP("Игры"),
                        QT_TR_NOOP("Студенты"), "20", "30", "40", "50+", QT_TR_NOOP("Романтики"),
                        QT_TR_NOOP("Мужчина ищет женщину"), QT_TR_NOOP("Женщина ищет мужчину")})
    GroupComboBox->addItem(tr(g));
  GroupComboBox->setCurrentIndex(0);
  auto* random = group(tr("Случайный поиск по группам"));
  auto* l4 = new QHBoxLayout(random);
  l4->addWidget(GroupComboBox, 1);
  l4->addWidget(ButtonFor(SearchRandomAction));

  auto* whitePages = group(tr("Поиск по WhitePages"));
  auto* l5 = new QHBoxLayout(whitePages);
  l5->addWidget(ButtonFor(OpenWPFormAction), 1);
  l5->addWidget(ButtonFor(SearchWPAction));

  // Enter in a field searches as its button does.
  auto enterSearches = [this](QLineEdit* Edit, QAction* Search) {
    connect(Edit, &QLineEdit::returnPressed, this, [Search] {
      if (Search->isEnabled()) Search->trigger();
    });
  };
  enterSearches(UINEdit, FindUINAction);
  enterSearches(EMailEdit, SearchByEMailAction);
  // The four fields make up one query, so Enter in any of them searches with all four.
  for (QLineEdit* e : {FirstNameEdit, LastNameEdit, NickNameEdit, EMailNameEdit})
    enterSearches(e, NameSearchAction);

  QPushButton* addButton = ButtonFor(AddUserAction);
  AutoClearCheckBox = new QCheckBox(tr("Очищать результаты"));
  AutoClearCheckBox->setChecked(true);

  auto* kinds = group(tr("Виды поиска"));
  auto* left = new QVBoxLayout(kinds);
  for (QWidget* w : std::initializer_list<QWidget*>{byUIN, byMail, byName, random, whitePages})
    left->addWidget(w);
  left->addWidget(addButton);
  left->addWidget(AutoClearCheckBox);
  left->addStretch(1);

  ResultsListView = new QTreeWidget;
  ResultsListView->setObjectName(QStringLiteral("ResultsListView"));
  ResultsListView->setHeaderLabels({QStringLiteral("UIN"), tr("Ник"), tr("Имя"), tr("Фамилия"),
                                    QStringLiteral("E-Mail"), tr("Статус"), tr("Пол"),
                                    tr("Возраст"), tr("Авторизация")});
  ResultsListView->setRootIsDecorated(false);
  ResultsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  ResultsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Makes the tree emit customContextMenuRequested, which opens the menu below.
  ResultsListView->setContextMenuPolicy(Qt::CustomContextMenu);
  ResultsPopupMenu = new QMenu(this);
  // The same action objects serve the menu and the buttons, so disabling one for lack of a
  // selection affects both places.
  ResultsPopupMenu->addActions({AddUserAction, ViewInfoAction, OpenChatAction, ClearListAction});
  auto* results = group(tr("Результаты поиска"));
  (new QVBoxLayout(results))->addWidget(ResultsListView);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(kinds);
  splitter->addWidget(results);
  // Only the results side gets a stretch factor, so extra width goes to the table.
  splitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(splitter);
  resize(860, 520);

  // The handlers capture this reference, which is bound to the engine itself and not to a local
  // object, so it stays valid after the constructor for as long as the engine lives.
  TICQClient& e = Services.Engine();
  connect(FindUINAction, &QAction::triggered, this, [this, &e] {
    // Cleared before the request, here and in the other searches, so that no row of the new answer
    // can be removed with the old ones.
    ClearWhenAsked();
    e.SearchByUIN(TextToUIN(ToEngine(UINEdit->text())));
  });
  connect(SearchByEMailAction, &QAction::triggered, this, [this, &e] {
    ClearWhenAsked();
    e.SearchByMail(ToEngine(EMailEdit->text()));
  });
  connect(NameSearchAction, &QAction::triggered, this, [this, &e] {
    ClearWhenAsked();
    e.SearchByName(ToEngine(FirstNameEdit->text()), ToEngine(LastNameEdit->text()),
                   ToEngine(NickNameEdit->text()), ToEngine(EMailNameEdit->text()));
  });
  connect(SearchRandomAction, &QAction::triggered, this, [this, &e] {
    ClearWhenAsked();
    e.SearchRandom(static_cast<Word>(GroupComboBox->currentIndex() + 1));
  });
  connect(OpenWPFormAction, &QAction::triggered, this, [this] {
    WPSearchData->show();
    // For a form that is already open show() changes nothing; raise() brings it out from behind
    // other windows.
    WPSearchData->raise();
  });
  connect(SearchWPAction, &QAction::triggered, this, &TUserSearchForm::SearchWhitePages);
  // The button here and the request from the parameter form end in the same method, so both send
  // the same fields.
  connect(WPSearchData, &TWPSearchDataForm::SearchRequested, this,
          &TUserSearchForm::SearchWhitePages);
  connect(AddUserAction, &QAction::triggered, this, [this] {
    // Reads the row directly instead of calling SelectedUIN because the nick is needed too.
    QTreeWidgetItem* row = ResultsListView->currentItem();
    if (row && row->isSelected()) Services.AddFoundContact(row->text(colUIN), row->text(colNick));
  });
  connect(ViewInfoAction, &QAction::triggered, this, [this] {
    if (!SelectedUIN().isEmpty()) Services.DisplayInfoAbout(SelectedUIN());
  });
  connect(OpenChatAction, &QAction::triggered, this, [this] {
    if (!SelectedUIN().isEmpty()) Services.ShowChat(SelectedUIN());
  });
  // Clearing also drops the selection, which leads to UpdateActions and disables the actions that
  // need a row.
  connect(ClearListAction, &QAction::triggered, ResultsListView, &QTreeWidget::clear);
  connect(ResultsListView, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& At) {
            // The point comes in viewport coordinates; mapping it from the tree itself would
            // misplace the menu by the height of the header.
            ResultsPopupMenu->popup(ResultsListView->viewport()->mapToGlobal(At));
          });
  connect(ResultsListView, &QTreeWidget::itemSelectionChanged, this,
          &TUserSearchForm::UpdateActions);
  // Has to follow the creation of the buttons: the change to disabled is what their connections
  // pass on, as nothing is selected yet.
  UpdateActions();
}

// The current row can be unselected, for instance after a Ctrl+click on it, so both are checked.
// Empty means there is no row to act on, and the callers then do nothing.
QString TUserSearchForm::SelectedUIN() const {
  QTreeWidgetItem* row = ResultsListView->currentItem();
  return row && row->isSelected() ? row->text(colUIN) : QString();
}

void TUserSearchForm::UpdateActions() {
  // Asks for the selection and not the current row, in line with the check in SelectedUIN.
  const bool selected = !ResultsListView->selectedItems().isEmpty();
  for (QAction* a : {AddUserAction, ViewInfoAction, OpenChatAction}) a->setEnabled(selected);
}

void TUserSearchForm::ClearWhenAsked() {
  if (AutoClearCheckBox->isChecked()) ResultsListView->clear();
}

void TUserSearchForm::SearchWhitePages() {
  ClearWhenAsked();
  const TWPSearchDataForm& c = *WPSearchData;
  // Takes the values as they stand in the parameter form at this moment. Most arguments are texts
  // of one type, so a swapped pair would still compile: keep the order in step with the engine's
  // declaration.
  Services.Engine().SearchWhitePages(
      ToEngine(c.FirstNameEdit->text()), ToEngine(c.LastNameEdit->text()),
      ToEngine(c.NickEdit->text()), ToEngine(c.EMailEdit->text()),
      static_cast<Word>(c.MinAgeSpinEdit->value()), static_cast<Word>(c.MaxAgeSpinEdit->value()),
      static_cast<Byte>(c.Gender()), ToEngine(c.LanguageComboBox->currentText()),
      ToEngine(c.CityEdit->text()), ToEngine(c.CountryComboBox->currentText()),
      ToEngine(c.CompanyEdit->text()), ToEngine(c.DepartmentEdit->text()),
      ToEngine(c.PositionEdit->text()), ToEngine(c.OccupationComboBox->currentText()),
      ToEngine(c.OrganizationComboBox->currentText()), ToEngine(c.OrganKeyWordsEdit->text()),
      ToEngine(c.PastAffiliationComboBox->currentText()), ToEngine(c.AffiKeyWordsEdit->text()),
      ToEngine(c.KeyWordEdit->text()), c.OnlineCheckBox->isChecked());
}

void TUserSearchForm::AddResult(const TFoundUser& User) {
  // The cells follow TColumn, and each step below appends exactly one, even for an unknown value;
  // skipping one would shift the columns after it.
  QStringList cells{User.UIN, User.Nick, User.FirstName, User.LastName, User.Email};
  // A status the directory does not name leaves its cell empty, so the columns stay in place.
  cells << (User.Status == 0   ? QStringLiteral("offline")
            : User.Status == 1 ? QStringLiteral("online")
            : User.Status == 2 ? QStringLiteral("not web aware")
                               : QString());
  // Codes other than 1 and 2 are shown as unknown instead of being left blank.
  cells << (User.Gender == 1   ? tr("женский")
            : User.Gender == 2 ? tr("мужской")
                               : tr("неизвестный"));
  cells << QString::number(User.Age);
  cells << (User.Authorize ? tr("да") : tr("нет"));
  auto* row = new QTreeWidgetItem(cells);
  // The icon is chosen by the text of the cell: "online" gives 0, "offline" 7, and both "not web
  // aware" and an empty cell give 8. Those texts are therefore not translated; changing them above
  // means changing the comparison too.
  const QString status = cells[colStatus];
  row->setIcon(colUIN, Services.ListImage(status == QLatin1String("online")    ? 0
                                          : status == QLatin1String("offline") ? 7
                                                                               : 8));
  // The tree takes ownership of the row and deletes it when the list is cleared.
  ResultsListView->addTopLevelItem(row);
}

}  // namespace zv::app
