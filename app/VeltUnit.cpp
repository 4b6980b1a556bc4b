/*
 * Runs the main window: it owns the engine client, builds the commands, widgets and menus, and
 * carries commands to the engine or to secondary windows. The constructor makes the actions before
 * the menus that hold them. Contact commands act on FSelectedUIN, and UpdateActions refreshes
 * their states each time the event loop is about to wait. Settings travel both ways: ApplySettings
 * spreads them over the engine, the actions and the widgets, and CurrentSettings gathers them
 * again. Chat, direct and info windows sit in registries keyed by UIN, made on demand and
 * destroyed first when the main window goes.
 */
#include "app/VeltUnit.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>
#include <map>
#include <utility>

#include "app/AddContactUnit.h"
#include "app/AddListEntryUnit.h"
#include "app/ChatUnit.h"
#include "app/ConfigUnit.h"
#include "app/DirectUnit.h"
#include "app/EngineEvents.h"
#include "app/GroupsUnit.h"
#include "app/HistoryUnit.h"
#include "app/LogonUnit.h"
#include "app/MessageBox.h"
#include "app/NotificationCenter.h"
#include "app/Notifier.h"
#include "app/OptionsUnit.h"
#include "app/PassChangeUnit.h"
#include "app/PktDump.h"
#include "app/SMSUnit.h"
#include "app/SelfDataUnit.h"
#include "app/Speller.h"
#include "app/UserInfoUnit.h"
#include "app/UserSearchUnit.h"
#include "app/VeltCommonUnit.h"
#include "app/WPSearchDataUnit.h"
#include "protocol/CodeTables.h"
#include "protocol/ListPackets.h"

// The icons are compiled into the application's library: registered before the first use.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace zv::app {

// ---- Texts between the engine and the windows ----------------------------------------------

QString TVeltForm::FromEngine(const std::string& Text) { return app::FromEngine(Text); }
// The app:: prefix is needed: without it the name would find this member again and the call would
// never end.
std::string TVeltForm::ToEngine(const QString& Text) { return app::ToEngine(Text); }

// ---- Status icons ------------------------------------------------------------------------------

namespace {
// The icons the program refuses to start without; FormCreate tests each of them.
const char* const StatusIconNames[] = {"S_ONLINE", "S_OFFLINE", "S_INVISIBLE", "S_OCCUPIED",
                                       "S_AWAY",   "S_DND",     "S_FFC",       "S_NA"};

// One cache for the whole process, built on first use. A std::map keeps its elements in place when
// others are added, so the references StatusIcon hands out stay valid.
std::map<std::string, QIcon>& IconCache() {
  static std::map<std::string, QIcon> icons;
  return icons;
}

// The path for S_AWAY is :/icons/S_AWAY.svg. QIcon loads a file only on demand, so the file is
// looked for here and a missing one gives a null icon, which is what FormCreate tests.
QIcon LoadIcon(const QString& Name) {
  QString path = QStringLiteral(":/icons/") + Name + QStringLiteral(".svg");
  if (!QFile::exists(path)) return QIcon();
  return QIcon(path);
}
}  // namespace

const QIcon& TVeltForm::StatusIcon(const char* Name) {
  auto& icons = IconCache();
  // A null icon is cached like any other, so a missing name is looked up in the resources only
  // once.
  auto it = icons.find(Name);
  if (it != icons.end()) return it->second;
  return icons.emplace(Name, LoadIcon(QString::fromLatin1(Name))).first->second;
}

// ---- Creation
// ------------------------------------------------------------------------------------

TVeltForm::TVeltForm() : ICQClient(std::make_unique<TICQClient>()) {
  // Has to come before the first StatusIcon call, which happens in CreateListViews: an icon not
  // found then would stay null in the cache.
  InitResources();
  setObjectName(QStringLiteral("VeltForm"));
  setWindowTitle(QStringLiteral("Zorvik ICQ"));
  // The engine as this window creates it; the options window then applies the settings.
  ICQClient->UIN = 0;
  ICQClient->ProxyPort = 0;
  ICQClient->SetErrorLanguage(LANG_RU);
  ICQClient->ICQServer = DefaultICQServer;
  ICQClient->ICQPort = DefaultICQPort;
  TICQClient::SetPortRange(3000, 50000);
  ICQClient->ConvertToPlaintext = true;
  ICQClient->ConnectionTimeout = 0;
  BindEngineEvents();
  // Made first: it keeps the status history from the first message on.
  AlphaForm = new TAlphaForm(*this, this);

  KeepAliveTimer = std::make_unique<TMyTimer>();
  // Off with no interval until ApplySettings reaches ApplyKeepAlive.
  KeepAliveTimer->SetEnabled(false);
  KeepAliveTimer->SetInterval(0);
  KeepAliveTimer->SetOnTimer([this](TObject*) { ICQClient->SendKeepAlive(); });
  ReconnectTimer = std::make_unique<TMyTimer>();  // enabled, 1 s, until the settings apply
  ReconnectTimer->SetOnTimer([this](TObject*) { KeepConnection(); });

  // The menus and the connections below take the action pointers as they are now, so the actions
  // are made first. FormCreate follows the widgets, since it updates the status shown in them.
  CreateActions();
  CreateLayout();
  CreateMenus();
  FormCreate();
  PktDump = new TPktDumpForm(this);
  PktDump->setWindowFlag(Qt::Window);
  // The dump follows the engine's packets itself, while it records them.
  connect(PktDump, &TPktDumpForm::DumpSwitched, this, [this](bool Server, bool Direct) {
    // The two switches are separate: server packets and direct packets can each be recorded
    // without the other.
    Events->DumpServerPackets = Server;
    Events->DumpDirectPackets = Direct;
  });
  // A direct connection runs the slot inside the emission, so a packet is recorded at once and not
  // later from the event queue. The same holds for the direct packets below.
  connect(Events, &TEngineEvents::PktParse, PktDump, &TPktDumpForm::AddServerPacket,
          Qt::DirectConnection);
  connect(
      Events, &TEngineEvents::PktDirectParse, PktDump,
      [this](const QByteArray& Packet, bool Incoming, const QString&) {
        PktDump->AddDirectPacket(Packet, Incoming);
      },
      Qt::DirectConnection);
  connect(OpenDirectAction, &QAction::triggered, this, [this] {
    // Tested again although UpdateActions disables the command: the enabled state is as old as the
    // last time the event loop went to wait, and the connection may have gone since.
    if (!ICQClient->LoggedIn() || FSelectedUIN.isEmpty()) return;
    if (TDirectForm* w = DirectWindowFor(FSelectedUIN)) {
      w->show();
      w->raise();
      w->activateWindow();
    }
  });
  connect(EditContactAction, &QAction::triggered, this, [this] {
    if (ICQClient->LoggedIn() && !FSelectedUIN.isEmpty()) EditContact(FSelectedUIN);
  });
  // Two empty strings open the dialog with no contact filled in; the same method serves contacts
  // that were found by a search.
  connect(AddContactAction, &QAction::triggered, this, [this] { AddFoundContact({}, {}); });
  connect(PendingAuthAction, &QAction::triggered, this, [this] {
    // The waiting requests are taken out and the member emptied in one step. The loop then runs
    // over its own copy, so a request that arrives while the windows open is kept for the next
    // time and does not disturb the iteration.
    const auto waiting = std::exchange(FUnansweredAuth, {});
    for (auto it = waiting.begin(); it != waiting.end(); ++it)
      OpenAuthRequest(it.key(), it.value());
  });
  connect(AddListItemAction, &QAction::triggered, this, [this] {
    if (ICQClient->LoggedIn()) AddListEntry();
  });
  PassChangeForm = new TPassChangeForm(this);
  connect(ChangePasswordAction, &QAction::triggered, this, &TVeltForm::ChangePassword);
  // The windows made once, hidden, and brought up by their commands.
  SelfDataForm = new TSelfDataForm(*this, this);
  UserSearchForm = new TUserSearchForm(*this, this);
  GroupsForm = new TGroupsForm(*this, this);
  SMSChat = new TSMSChatForm(*this, this);
  // Each pair ties a command to a window that lives as long as the main window, so the handler
  // only has to show it.
  const std::pair<QAction*, QWidget*> shows[] = {{PacketDumpsAction, PktDump},
                                                 {OpenSelfInfoEditorAction, SelfDataForm},
                                                 {OpenSearchAction, UserSearchForm},
                                                 {OpenGroupsEditorAction, GroupsForm},
                                                 {OpenSMSChatAction, SMSChat}};
  for (const auto& [action, window] : shows)
    connect(action, &QAction::triggered, window, [window] {
      // The pointer is captured by value because the table is gone once the constructor returns.
      // The window is also the receiver, so the connection ends with it.
      window->show();
      window->raise();
      window->activateWindow();
    });
  UpdateActions();
  // Commands are re-evaluated whenever the event loop is about to wait.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TVeltForm::UpdateActions);
  // The desktop session asks for what must be kept before it ends; it may still cancel the
  // logout, so the application saves and goes on running.
  connect(qApp, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager&) { CommitSessionData(); });
}

// Takes things down in the order of their dependence: first the per-contact windows, while the
// engine, the book and the settings still answer, then the callbacks into this object, and the
// contact store last.
TVeltForm::~TVeltForm() {
  // The chat windows use this window's services while they close (their histories).
  ChatWindows.DestroyAll();
  InfoWindows.DestroyAll();
  DirectWindows.DestroyAll();
  // The widgets outlive this part of the window while it is destroyed and may still ask for
  // images or report selections: nothing of theirs reaches this window any more.
  Model->ImageIndex = {};
  // Qt would drop these connections too, but only in the QObject destructor, after the members of
  // this class have gone. Until then a signal would reach a half-destroyed window.
  QObject::disconnect(Selection, nullptr, this, nullptr);
  QObject::disconnect(Model, nullptr, this, nullptr);
  QObject::disconnect(qApp, nullptr, this, nullptr);
  // There may be no dispatcher any more when the application is ending. Without the disconnect,
  // aboutToBlock could still call UpdateActions during the teardown.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    QObject::disconnect(dispatcher, nullptr, this, nullptr);
  Book->Store().Clear();
}

bool TVeltForm::eventFilter(QObject* Watched, QEvent* Event) {
  // Files dropped on a contact's row of either view.
  const auto type = Event->type();
  if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
      (Watched == ReportView->viewport() || Watched == IconsView->viewport())) {
    // The positions in the event belong to the viewport, so the lookup must ask the view that
    // viewport belongs to.
    auto* view = Watched == ReportView->viewport() ? static_cast<QAbstractItemView*>(ReportView)
                                                   : static_cast<QAbstractItemView*>(IconsView);
    auto* drop = static_cast<QDropEvent*>(Event);
    const QModelIndex at = view->indexAt(drop->position().toPoint());
    const QStringList files = DroppedFiles(drop->mimeData());
    // Three things refuse the drop: no row under the pointer, no files in the data, or no
    // connection.
    if (!at.isValid() || files.isEmpty() || !ICQClient->LoggedIn()) {
      drop->ignore();
      // Refused moves and drops end here, so the view does not handle them itself. A refused enter
      // still goes on to the view.
      return type != QEvent::DragEnter ? true : QMainWindow::eventFilter(Watched, Event);
    }
    drop->acceptProposedAction();
    // Enter and move events are only accepted, so that the pointer shows the drop is possible. The
    // files go out on the drop itself, to the contact of the row under the pointer, which need not
    // be the selected one.
    if (type == QEvent::Drop) {
      const QString uin = Model->Row(at.row()).UIN();
      if (TDirectForm* w = DirectWindowFor(uin)) w->SendFiles(files);
    }
    return true;
  }
  // A left click on the status bar brings up AlphaForm. The event is not consumed, so the status
  // bar still gets it.
  if (Watched == statusBar() && Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    AlphaForm->show();
    AlphaForm->raise();
    AlphaForm->activateWindow();
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TVeltForm::FormCreate() {
  // A missing icon ends the program here: std::exit leaves at once and does not return to the
  // constructor, so a window without its status icons never comes up.
  for (const char* name : StatusIconNames) {
    if (StatusIcon(name).isNull()) {
      ShowMessage(this, QMessageBox::Critical, QStringLiteral("Zorvik ICQ"),
                  tr("Ошибка при чтении ресурса из EXE!"));
      std::exit(1);
    }
  }
  // Matches NoSortCheckAction, which starts checked; ApplySettings puts the stored order in its
  // place.
  FSortOrder = SORT_NONE;
  UpdateStatus();
}

QAction* TVeltForm::MakeAction(const char* Name, const QString& Caption,
                               const QKeySequence& Shortcut, bool Checkable, bool Checked) {
  auto* action = new QAction(Caption, this);
  // The object name is the key ActionByName searches for, so it has to stay unique among the
  // actions.
  action->setObjectName(QString::fromLatin1(Name));
  action->setShortcut(Shortcut);
  action->setCheckable(Checkable);
  // No handler is connected yet at this point, so an initial mark starts nothing.
  action->setChecked(Checked);
  addAction(action);  // shortcuts work wherever the focus is in the window
  AllActions.push_back(action);
  return action;
}

// Makes the actions and connects those whose work needs only this window. The commands that open
// windows made later, among them the groups editor and the password dialog, are connected in the
// constructor.
void TVeltForm::CreateActions() {
  PendingAuthAction = MakeAction("PendingAuthAction", tr("Запросы авторизации"), {});
  AddContactAction =
      MakeAction("AddContactAction", tr("Добавить контакт..."), Qt::CTRL | Qt::Key_N);
  EditContactAction =
      MakeAction("EditContactAction", tr("Свойства контакта"), Qt::CTRL | Qt::Key_F4);
  RemoveContactAction =
      MakeAction("RemoveContactAction", tr("Удалить контакт"), Qt::SHIFT | Qt::Key_F8);
  AddListItemAction =
      MakeAction("AddListItemAction", tr("Добавить элемент списков"), Qt::SHIFT | Qt::Key_F4);
  CheckInvisibleListAction =
      MakeAction("CheckInvisibleListAction", tr("Invisible"), Qt::CTRL | Qt::Key_F2, true);
  CheckVisibleListAction =
      MakeAction("CheckVisibleListAction", tr("Visible"), Qt::ALT | Qt::Key_F2, true);
  CheckIgnoreListAction =
      MakeAction("CheckIgnoreListAction", tr("Ignore"), Qt::SHIFT | Qt::Key_F2, true);
  // The initial mark agrees with SORT_NONE in FormCreate. In the same way vsReportCheckAction
  // starts checked because CreateListViews shows the report.
  NoSortCheckAction = MakeAction("NoSortCheckAction", tr("Не сортировать"), {}, true, true);
  StatusSortCheckAction = MakeAction("StatusSortCheckAction", tr("По статусу"), {}, true);
  TextSortCheckAction = MakeAction("TextSortCheckAction", tr("По подписи"), {}, true);
  ColumnSortCheckAction = MakeAction("ColumnSortCheckAction", tr("По выбранной колонке"), {}, true);
  AuthRequiredAction = MakeAction("AuthRequiredAction", tr("Требуется"), {}, true);
  WebAwareAction = MakeAction("WebAwareAction", tr("Показывать статус в Web"), {}, true);
  ReloadContactsAction = MakeAction("ReloadContactsAction", tr("Загрузить контакты"), Qt::Key_F5);
  ChangePasswordAction = MakeAction("ChangePasswordAction", tr("Смена пароля"), {});
  OpenChatAction = MakeAction("OpenChatAction", tr("Открыть окно чата"), Qt::Key_F4);
  OpenSMSChatAction = MakeAction("OpenSMSChatAction", tr("Отправка SMS"), {});
  OpenUINInfoAction = MakeAction("OpenUINInfoAction", tr("Информация об UIN"), Qt::Key_F3);
  OpenHistoryAction =
      MakeAction("OpenHistoryAction", tr("История сообщений"), Qt::CTRL | Qt::Key_H);
  OpenDirectAction = MakeAction("OpenDirectAction", tr("Дополнительные возможности"), Qt::Key_F2);
  OpenGroupsEditorAction = MakeAction("OpenGroupsEditorAction", tr("Редактор групп"), {});
  OpenSelfInfoEditorAction =
      MakeAction("OpenSelfInfoEditorAction", tr("Редактор личных данных"), {});
  OpenSearchAction = MakeAction("OpenSearchAction", tr("Поиск контактов"), Qt::ALT | Qt::Key_F7);
  PacketDumpsAction = MakeAction("PacketDumpsAction", tr("Packet Dumps"), {});
  PopupsCheckAction =
      MakeAction("PopupsCheckAction", tr("Всплывающие сообщения"), Qt::Key_F12, true, true);
  ChatsInTaskbarCheckAction =
      MakeAction("ChatsInTaskbarCheckAction", tr("Чаты в панели задач"), Qt::Key_F11, true, true);
  FlashCheckAction =
      MakeAction("FlashCheckAction", tr("Разрешить мигание окон"), Qt::Key_F9, true, true);
  AutoUINCheckAction =
      MakeAction("AutoUINCheckAction", tr("Не переспрашивать UIN"), Qt::Key_F6, true, true);
  SaveOptionsOnExitCheckAction = MakeAction(
      "SaveOptionsOnExitCheckAction", tr("Сохранять при выходе"), Qt::ALT | Qt::Key_F9, true, true);
  EditOptionsAction = MakeAction("EditOptionsAction", tr("Настройки"), Qt::Key_F8);
  SaveOptionsAction = MakeAction("SaveOptionsAction", tr("Сохранить"), Qt::SHIFT | Qt::Key_F9);
  LoadOptionsAction = MakeAction("LoadOptionsAction", tr("Загрузить"), {});
  vsIconsCheckAction = MakeAction("vsIconsCheckAction", tr("Иконки"), {}, true);
  vsListCheckAction = MakeAction("vsListCheckAction", tr("Список"), {}, true);
  vsReportCheckAction = MakeAction("vsReportCheckAction", tr("Отчёт"), {}, true, true);
  vsSmallIconsCheckAction = MakeAction("vsSmallIconsCheckAction", tr("Маленькие иконки"), {}, true);

  // The sort items and the view items are radio groups.
  auto* sortGroup = new QActionGroup(this);
  for (QAction* a :
       {NoSortCheckAction, StatusSortCheckAction, TextSortCheckAction, ColumnSortCheckAction})
    sortGroup->addAction(a);
  auto* viewGroup = new QActionGroup(this);
  for (QAction* a :
       {vsIconsCheckAction, vsListCheckAction, vsReportCheckAction, vsSmallIconsCheckAction})
    viewGroup->addAction(a);

  connect(RemoveContactAction, &QAction::triggered, this, &TVeltForm::RemoveContact);
  connect(CheckInvisibleListAction, &QAction::triggered, this, [this] {
    // The field is where the contact keeps the id of its entry in this list; the number is the
    // item type sent to the engine.
    ExecuteListToggle(CheckInvisibleListAction, QStringLiteral("InvisibleId"), 3);
  });
  connect(CheckVisibleListAction, &QAction::triggered, this,
          [this] { ExecuteListToggle(CheckVisibleListAction, QStringLiteral("VisibleId"), 2); });
  connect(CheckIgnoreListAction, &QAction::triggered, this,
          [this] { ExecuteListToggle(CheckIgnoreListAction, QStringLiteral("IgnoreId"), 14); });
  // The order is stored before ApplySortOrder is called, because that method takes it from
  // FSortOrder. Choosing no sorting only moves the mark and leaves the rows where they are.
  connect(NoSortCheckAction, &QAction::triggered, this, [this] {
    FSortOrder = SORT_NONE;
    ApplySortOrder();
  });
  connect(StatusSortCheckAction, &QAction::triggered, this, [this] {
    FSortOrder = SORT_STATUS;
    ApplySortOrder();
  });
  connect(TextSortCheckAction, &QAction::triggered, this, [this] {
    FSortOrder = SORT_CAPTION;
    ApplySortOrder();
  });
  // The column item only shows that a column mode is in force; choosing it changes nothing.
  connect(ColumnSortCheckAction, &QAction::triggered, this, [this] { ApplySortOrder(); });
  // Both marks lead to the same method, as the engine takes the two values in one call.
  connect(AuthRequiredAction, &QAction::triggered, this, &TVeltForm::SendAuthorizationSettings);
  connect(WebAwareAction, &QAction::triggered, this, &TVeltForm::SendAuthorizationSettings);
  connect(ReloadContactsAction, &QAction::triggered, this, [this] {
    StatusMessage(tr("Загрузка контактов..."));
    DownloadContacts();
  });
  connect(EditOptionsAction, &QAction::triggered, this, &TVeltForm::ShowOptions);
  // Works without a connection and without a selection: ShowHistory accepts an empty UIN, and
  // UpdateActions does not disable this command.
  connect(OpenHistoryAction, &QAction::triggered, this, [this] { ShowHistory(FSelectedUIN); });
  connect(OpenUINInfoAction, &QAction::triggered, this, [this] {
    if (!FSelectedUIN.isEmpty()) DisplayInfoAbout(FSelectedUIN);
  });
  connect(OpenChatAction, &QAction::triggered, this, [this] {
    // The shortcut can fire between two updates of the enabled states, so both conditions are
    // tested here again.
    if (!ICQClient->LoggedIn() || FSelectedUIN.isEmpty()) return;
    if (TChatForm* chat = ChatWindowFor(FSelectedUIN)) {
      chat->show();
      chat->raise();
      chat->activateWindow();
    }
  });
  // Chat windows are made anew with or without their own taskbar button.
  connect(ChatsInTaskbarCheckAction, &QAction::triggered, this, [this] { ResetChatWindows(); });
  connect(SaveOptionsAction, &QAction::triggered, this, &TVeltForm::SaveOptions);
  connect(LoadOptionsAction, &QAction::triggered, this, &TVeltForm::LoadOptions);
  connect(vsIconsCheckAction, &QAction::triggered, this, [this] { SetViewStyle(vsIcon); });
  connect(vsListCheckAction, &QAction::triggered, this, [this] { SetViewStyle(vsList); });
  connect(vsReportCheckAction, &QAction::triggered, this, [this] { SetViewStyle(vsReport); });
  connect(vsSmallIconsCheckAction, &QAction::triggered, this,
          [this] { SetViewStyle(vsSmallIcon); });
}

// The menus hold the same action objects the shortcuts use, so UpdateActions sets a state once and
// it shows everywhere.
void TVeltForm::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));
  QMenu* commands = bar->addMenu(tr("Команды"));
  commands->addActions({AddContactAction, PendingAuthAction});
  QMenu* list = commands->addMenu(tr("Список контактов..."));
  list->addActions({EditContactAction, RemoveContactAction, AddListItemAction});
  QMenu* put = commands->addMenu(tr("Внести в список"));
  put->addActions({CheckInvisibleListAction, CheckVisibleListAction, CheckIgnoreListAction});
  QMenu* sort = commands->addMenu(tr("Сортировка"));
  sort->addActions(
      {NoSortCheckAction, StatusSortCheckAction, TextSortCheckAction, ColumnSortCheckAction});
  QMenu* auth = commands->addMenu(tr("Авторизация"));
  auth->addActions({AuthRequiredAction, WebAwareAction});
  commands->addActions({ReloadContactsAction, ChangePasswordAction});

  QMenu* windows = bar->addMenu(tr("Окна"));
  windows->addActions({OpenChatAction, OpenSMSChatAction, OpenUINInfoAction, OpenHistoryAction,
                       OpenDirectAction, OpenSearchAction, OpenGroupsEditorAction,
                       OpenSelfInfoEditorAction, PacketDumpsAction});

  QMenu* options = bar->addMenu(tr("Опции"));
  QMenu* view = options->addMenu(tr("Вид списка контактов"));
  view->addActions(
      {vsIconsCheckAction, vsListCheckAction, vsReportCheckAction, vsSmallIconsCheckAction});
  options->addActions({PopupsCheckAction, ChatsInTaskbarCheckAction, FlashCheckAction,
                       AutoUINCheckAction, SaveOptionsOnExitCheckAction, EditOptionsAction,
                       SaveOptionsAction, LoadOptionsAction});

  // The pop-up menu names the list commands by what they do to the selected contact.
  ContactsPopupMenu = new QMenu(this);
  ContactsPopupMenu->setObjectName(QStringLiteral("ContactsPopupMenu"));
  ContactsPopupMenu->addActions(
      {OpenChatAction, OpenUINInfoAction, OpenHistoryAction, OpenDirectAction});
  // Makes a second action with its own caption that follows Target. A click on it is passed to
  // Target, and each change of Target copies the enabled state and the mark back. The copy uses
  // setChecked, which emits no triggered signal, so the two do not call each other in a circle.
  auto addAlias = [this](QAction* Target, const QString& Caption) {
    auto* alias = new QAction(Caption, ContactsPopupMenu);
    alias->setCheckable(true);
    alias->setShortcut(Target->shortcut());
    alias->setShortcutContext(Qt::WidgetShortcut);  // the window's own action owns the key
    // A click has flipped the alias's own mark as well; the change of Target that follows sets it
    // to what Target shows.
    connect(alias, &QAction::triggered, Target, [Target] { Target->trigger(); });
    connect(Target, &QAction::changed, alias, [alias, Target] {
      alias->setEnabled(Target->isEnabled());
      alias->setChecked(Target->isChecked());
    });
    ContactsPopupMenu->addAction(alias);
  };
  addAlias(CheckInvisibleListAction, tr("Всегда невидимый"));
  addAlias(CheckVisibleListAction, tr("Всегда видимый"));
  addAlias(CheckIgnoreListAction, tr("Игнорировать"));
  ContactsPopupMenu->addActions({RemoveContactAction, EditContactAction});
}

void TVeltForm::CreateLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  auto* listBox = new QGroupBox(tr("Список контактов"), central);
  auto* listLayout = new QVBoxLayout(listBox);
  listLayout->setContentsMargins(2, 2, 2, 2);
  // Creates ListStack, which the next line places in the box.
  CreateListViews();
  listLayout->addWidget(ListStack);
  layout->addWidget(listBox, 1);

  auto* statusBox = new QGroupBox(tr("Статус"), central);
  auto* statusLayout = new QHBoxLayout(statusBox);
  statusLayout->setContentsMargins(4, 2, 4, 4);
  StatusImage = new QLabel(statusBox);
  StatusImage->setObjectName(QStringLiteral("StatusImage"));
  StatusImage->setFixedSize(16, 16);
  StatusComboBox = new QComboBox(statusBox);
  StatusComboBox->setObjectName(QStringLiteral("StatusComboBox"));
  StatusComboBox->addItems(StatusCaptions());
  // With the eight captions at indexes 0 to 7, the separator takes 8 and the note entry 9; that is
  // why the handler below treats an index above 7 as the note.
  StatusComboBox->insertSeparator(StatusComboBox->count());
  StatusComboBox->addItem(tr("Сообщение статуса…"));
  StatusComboBox->setToolTip(Velt().StatusNote);
  // A choice counts once the list is closed on it (browsing with the arrow keys does not).
  connect(StatusComboBox, &QComboBox::activated, this, [this](int Index) {
    if (Index > 7) {  // the note, not a status
      // The selector now stands on the note entry, which is no status, so it is updated before the
      // dialog opens.
      UpdateStatus();
      EditStatusNote();
      return;
    }
    StatusComboBoxChange();
  });
  // Has to exist before ApplySettings, which hands it the idle thresholds.
  FIdle = new TIdleWatcher(this);
  connect(FIdle, &TIdleWatcher::LevelChanged, this, &TVeltForm::IdleLevelChanged);
  // The desktop is asked once the window is up: nothing waits on it before.
  QTimer::singleShot(3000, FIdle, &TIdleWatcher::UseDesktop);
  statusLayout->addWidget(StatusImage);
  statusLayout->addWidget(StatusComboBox, 1);
  layout->addWidget(statusBox);
  setCentralWidget(central);

  statusBar()->setObjectName(QStringLiteral("VeltStatusBar"));
  statusBar()->setSizeGripEnabled(false);
  statusBar()->installEventFilter(this);  // a click opens the configuration window
  StatusComboBox->setFocus();
  // The menu is made even if the tray stays off; SetTrayEnabled passes it on to FAlerts when the
  // setting is applied.
  CreateTrayMenu();
  FAlerts = new TNotificationCenter(this);
  // A click on a notification opens the contact's chat, and one on the tray icon shows or hides
  // the main window.
  connect(FAlerts, &TNotificationCenter::NotificationClicked, this, &TVeltForm::ShowChat);
  connect(FAlerts, &TNotificationCenter::TrayClicked, this, &TVeltForm::ToggleMainWindow);
  // Wider than the classic 178 pixels so that the menu bar's three titles fit.
  resize(230, 447 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

void TVeltForm::closeEvent(QCloseEvent* Event) {
  // With an icon in the tray the window only hides: the session goes on.
  if (FAlerts->TrayVisible()) {
    // The event is refused, so Qt does not close the window; hiding it is left to this code.
    Event->ignore();
    hide();
    return;
  }
  // The application ends with its main window: the other windows go with it.
  Event->accept();
  // Queued, so that quit runs from the event loop after this close event has been dealt with.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// Goes through the actions in the order MakeAction added them and compares the names exactly. An
// unknown name gives null, which the caller has to expect.
QAction* TVeltForm::ActionByName(const QString& Name) const {
  for (QAction* a : AllActions)
    if (a->objectName() == Name) return a;
  return nullptr;
}

// ---- Commands
// ------------------------------------------------------------------------------------

void TVeltForm::UpdateActions() {
  // This runs every time the event loop is about to wait, so it must stay cheap. Setting a value
  // an action already has emits nothing, and a run without changes therefore causes no repainting.
  bool online = ICQClient->LoggedIn();
  // FSelectedUIN outlives a cleared selection, so the selection is tested too. Without that the
  // commands would stay enabled for a contact no longer highlighted.
  bool selected = !FSelectedUIN.isEmpty() && Selection && Selection->hasSelection();
  bool both = selected && online;
  RemoveContactAction->setEnabled(both);
  CheckInvisibleListAction->setEnabled(both);
  CheckVisibleListAction->setEnabled(both);
  CheckIgnoreListAction->setEnabled(both);
  // Without a contact or a connection the three items are disabled and keep the marks they had.
  // setChecked emits no triggered signal, so refreshing a mark does not run ExecuteListToggle.
  if (both) {
    // A contact is on a list while the field for it holds an entry id; an empty field means it is
    // not.
    CheckInvisibleListAction->setChecked(
        !ContactField(FSelectedUIN, QStringLiteral("InvisibleId")).isEmpty());
    CheckVisibleListAction->setChecked(
        !ContactField(FSelectedUIN, QStringLiteral("VisibleId")).isEmpty());
    CheckIgnoreListAction->setChecked(
        !ContactField(FSelectedUIN, QStringLiteral("IgnoreId")).isEmpty());
  }
  AuthRequiredAction->setEnabled(online);
  WebAwareAction->setEnabled(online);
  ReloadContactsAction->setEnabled(online);
  OpenChatAction->setEnabled(both);
  OpenUINInfoAction->setEnabled(both);
  OpenSMSChatAction->setEnabled(online);
  OpenGroupsEditorAction->setEnabled(online);
  ChangePasswordAction->setEnabled(online);
  EditContactAction->setEnabled(both);
  AddListItemAction->setEnabled(online);
  AddContactAction->setEnabled(online);
  // Enabled only while requests wait. The command empties the collection, so it goes grey again on
  // the next update.
  PendingAuthAction->setEnabled(online && !FUnansweredAuth.isEmpty());
  OpenSelfInfoEditorAction->setEnabled(online);
  OpenSearchAction->setEnabled(online);
  OpenDirectAction->setEnabled(both);
}

// Adds the selected contact to one of the server-side lists or takes it off, depending on the
// mark. The contact field named by Field and the server entry are changed together, because the id
// in the field is what a later removal sends.
void TVeltForm::ExecuteListToggle(QAction* Action, const QString& Field, Word ItemType) {
  QString uin = FSelectedUIN;
  // The list entry is addressed by the UIN as text, the direct calls to the engine by its number,
  // so both forms are kept.
  Cardinal number = TextToUIN(uin.toStdString());
  // The check mark was flipped by the trigger: what it showed before tells what to do.
  bool wasChecked = !Action->isChecked();
  if (!wasChecked) {
    Word id = GenerateEntryID();
    ICQClient->SSLAddListEntry(id, uin.toStdString(), ItemType);
    // Besides serving the later removal, the stored id is what keeps the mark checked when
    // UpdateActions next reads the field.
    SetContactField(uin, Field, QString::number(id));
    // These two lists are also reported to the engine contact by contact; an entry of another
    // type, such as the ignore list, is covered by the list entry alone.
    if (ItemType == SSL_INVISIBLE) ICQClient->AddContactInvisible(number);
    if (ItemType == SSL_VISIBLE) ICQClient->AddContactVisible(number);
  } else {
    // Read before the field is cleared below, because the deletion has to name the id that was
    // given when the entry was added.
    Word id = static_cast<Word>(ContactField(uin, Field).toUInt());
    ICQClient->SSLDeleteListEntry(id, uin.toStdString(), ItemType);
    SetContactField(uin, Field, QString());
    if (ItemType == SSL_INVISIBLE) ICQClient->RemoveContactInvisible(number);
    if (ItemType == SSL_VISIBLE) ICQClient->RemoveContactVisible(number);
  }
  // The marks text is rebuilt only after the field has its new value.
  UpdateAttrFor(uin);
  Book->ChangesSent(1);
}

void TVeltForm::RemoveContact() {
  // A copy, because the question runs its own event loop and the selection may change while it is
  // open. The contact asked about is the one removed.
  QString uin = FSelectedUIN;
  auto answer = ShowMessage(this, QMessageBox::Question, tr("ZV - удаление контакта"),
                            tr("А вы уверены, что хотите удалить %1 из контактов?!").arg(uin),
                            QMessageBox::Yes | QMessageBox::No);
  if (answer != QMessageBox::Yes) return;
  // Only the request is sent from here; the row and the contact's fields are not touched in this
  // method.
  ICQClient->SSLDeleteContact(
      static_cast<Word>(ContactField(uin, QStringLiteral("CGroupId")).toUInt()),
      static_cast<Word>(ContactField(uin, QStringLiteral("CTag")).toUInt()), uin.toStdString(),
      ToEngine(ContactField(uin, QStringLiteral("Nick"))),
      ToEngine(ContactField(uin, QStringLiteral("Cellular"))), ContactAuth(uin));
}

// Serves both marks: the engine takes the two values together, so a change of one sends the other
// again as it stands.
void TVeltForm::SendAuthorizationSettings() {
  // The trigger has flipped the mark already.
  ICQClient->SetAuthorization(AuthRequiredAction->isChecked(), WebAwareAction->isChecked());
}

void TVeltForm::ShowOptions() {
  if (!OptionsForm) return;
  // A window closed with edits not applied opens again on what is in effect.
  if (!OptionsForm->isVisible()) OptionsForm->RejectOptions();
  OptionsForm->show();
  OptionsForm->raise();
  OptionsForm->activateWindow();
}

// ---- Services and per-contact windows
// ------------------------------------------------------------

const TVeltCommon& TVeltForm::Settings() const { return Velt(); }

TSettings TVeltForm::CurrentSettings() const {
  // Starting from the last applied settings keeps the values that have no live source here;
  // everything below overwrites its own part.
  TSettings s = FSettings;
  // Assigns only the common part of the settings and leaves the remaining fields as copied.
  static_cast<TVeltCommon&>(s) = Velt();
  const TICQClient& e = *ICQClient;
  s.ICQServer = FromEngine(e.ICQServer);
  s.ICQPort = e.ICQPort;
  s.UseTLS = e.UseTLS;
  QStringList pins;
  // The pins become one text with a line for each, the form in which the settings hold them.
  for (const std::string& line : e.TLSPins.Strings()) pins << FromEngine(line);
  s.TLSPins = pins.join(u'\n');
  s.TimeOut = e.ConnectionTimeout;
  s.PortRangeFirst = TICQClient::PortRangeFirst();
  s.PortRangeLast = TICQClient::PortRangeLast();
  s.DisableDirectConnections = e.DisableDirectConnections;
  s.FileProxy = FromEngine(e.OFTProxyHost);
  // Port 5190 is left out, so such a proxy is stored as the bare host name; with port 443 the text
  // ends in :443. An empty host gets no port at all.
  if (!e.OFTProxyHost.empty() && e.OFTProxyPort != 5190)
    s.FileProxy += u':' + QString::number(e.OFTProxyPort);
  s.FileProxyAlways = e.OFTAlwaysProxy;
  s.PortMapping = e.PortMapping;
  // The index is kept at 0 or above: a type the table does not know, returned as a negative
  // number, is stored as the first entry.
  s.ProxyType = std::max(0, TSettings::ProxyTypeIndex(e.ProxyType));
  s.ProxyAuth = e.ProxyAuth;
  s.ProxyHost = FromEngine(e.ProxyHost);
  s.ProxyPass = FromEngine(e.ProxyPass);
  s.ProxyPort = e.ProxyPort;
  s.ProxyResolve = e.ProxyResolve;
  s.ProxyUserID = FromEngine(e.ProxyUserID);
  // English is stored as 1 and whatever else the engine is set to as 0.
  s.ErrorLanguage = e.ErrorLanguage() == LANG_EN ? 1 : 0;
  s.Popups = PopupsCheckAction->isChecked();
  s.FlashWindowAllowed = FlashCheckAction->isChecked();
  s.ChatsInTaskBar = ChatsInTaskbarCheckAction->isChecked();
  s.SaveOnExit = SaveOptionsOnExitCheckAction->isChecked();
  s.UseAutoUIN = AutoUINCheckAction->isChecked();
  s.SortOrder = FSortOrder;
  s.ViewStyle = ViewStyle();
  // The geometry without the window frame, the same rectangle setGeometry takes in ApplySettings.
  s.Bounds = geometry();
  // Marks the bounds as not read from storage: applying this copy again does not move the window.
  s.BoundsRead = 0;
  return s;
}

void TVeltForm::ApplySettings(const TSettings& s) {
  // The timers start anew only when their interval changes: a value remembered from the logon
  // dialog must not reset the reconnect's back-off.
  const bool keepAlive = !FSettingsApplied || s.KeepAliveInterval != Velt().KeepAliveInterval;
  const bool reconnect = !FSettingsApplied || s.ReconnectInterval != Velt().ReconnectInterval;
  FSettings = s;
  FSettingsApplied = true;
  s.ApplyToEngine(*ICQClient);
  // The session directory is carried over the assignment, so applying settings does not replace
  // the one in use.
  const QString session = Velt().SessionDir;
  Velt() = s.Common();
  Velt().SessionDir = session;
  // setChecked emits no triggered signal, so none of the commands behind these marks runs while
  // the settings are applied.
  PopupsCheckAction->setChecked(s.Popups);
  FlashCheckAction->setChecked(s.FlashWindowAllowed);
  ChatsInTaskbarCheckAction->setChecked(s.ChatsInTaskBar);
  SaveOptionsOnExitCheckAction->setChecked(s.SaveOnExit);
  AutoUINCheckAction->setChecked(s.UseAutoUIN);
  FSortOrder = s.SortOrder;
  // The stored number is tested before the cast; one outside the range of the styles leaves the
  // view as it is.
  if (s.ViewStyle >= vsIcon && s.ViewStyle <= vsSmallIcon)
    SetViewStyle(static_cast<TViewStyle>(s.ViewStyle));
  if (s.BoundsRead > 0) {
    // The same rectangle as stored (the window's own, without the frame): restoring a frame
    // position to it would walk the window by the frame's size on every run.
    const QRect now = geometry();
    int parts[4] = {now.left(), now.top(), now.width(), now.height()};
    const int read[4] = {s.Bounds.left(), s.Bounds.top(), s.Bounds.width(), s.Bounds.height()};
    // BoundsRead says how many of the four numbers were read. With 2, the left and top edges come
    // from the settings while the width and height stay as they are now.
    for (int i = 0; i < s.BoundsRead && i < 4; ++i) parts[i] = read[i];
    setGeometry(parts[0], parts[1], parts[2], parts[3]);
  }
  // The timers are dealt with only now, when the engine and Velt() hold the new values.
  if (keepAlive) ApplyKeepAlive();
  if (reconnect) ApplyReconnect();
  // Minutes are turned into seconds, so 10 becomes 600. Widening to 64 bits before the
  // multiplication keeps a large setting from overflowing.
  FIdle->SetThresholds(600, qint64{s.AutoAwayMinutes} * 60, qint64{s.AutoNAMinutes} * 60);
  StatusComboBox->setToolTip(s.StatusNote);
  ChatWindows.ForEach([&](const QString&, TChatForm* Chat) {
    SetSpellingEnabled(Chat->OutMessMemo, s.SpellCheck);
  });
  // SMSChat is null until the constructor has made it; the chats above are those that exist at
  // this moment.
  if (SMSChat) SetSpellingEnabled(SMSChat->SMSMemo, s.SpellCheck);
  SetTrayEnabled(s.TrayIcon);
  SetNotificationsEnabled(s.Notifications);
  // Sorts by the order taken over above and sets the matching mark.
  ApplySortOrder();
}

// Takes the path of a choice made by hand. setCurrentIndex does not emit activated, so the change
// has to be carried out by the explicit call.
void TVeltForm::ChooseStartStatus(int Index) {
  StatusComboBox->setCurrentIndex(Index);
  StatusComboBoxChange();
}

THistoryForm* TVeltForm::ShowHistory(const QString& UIN) {
  // Made on first use and kept after that, with the main window as its parent.
  if (!HistoryForm) HistoryForm = new THistoryForm(*this, this);
  // An empty UIN leaves a visible window on the contact it shows; a hidden one is loaded anew even
  // then.
  if (!UIN.isEmpty() || HistoryForm->isHidden()) HistoryForm->ShowContact(UIN);
  HistoryForm->show();
  HistoryForm->raise();
  HistoryForm->activateWindow();
  return HistoryForm;
}

void TVeltForm::EditStatusNote() {
  // At most one such dialog is open: the object name finds it, and a second request only brings it
  // forward. It is deleted on closing, so the next request makes a fresh one.
  if (auto* open = findChild<QInputDialog*>(QStringLiteral("StatusNoteDialog"))) {
    open->raise();
    open->activateWindow();
    return;
  }
  // Not modal: the list and the chats stay in reach while the note is written.
  auto* d = new QInputDialog(this);
  d->setObjectName(QStringLiteral("StatusNoteDialog"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowTitle(tr("Сообщение статуса"));
  d->setLabelText(
      tr("Строка, которую контакты видят рядом с вашим статусом\n(пустая — без сообщения):"));
  d->setTextValue(Velt().StatusNote);
  // textValueSelected comes only when the dialog is accepted; cancelling leaves the note
  // unchanged.
  connect(d, &QInputDialog::textValueSelected, this, [this](const QString& Text) {
    // Removes blanks and line breaks at the ends and turns each run of them inside into one space,
    // so "  at   lunch " becomes "at lunch".
    const QString note = Text.simplified();
    Velt().StatusNote = note;
    // The note has two copies besides the engine's, the common settings and the last applied ones,
    // and they are changed together.
    FSettings.StatusNote = note;
    ICQClient->SetStatusNote(note.toStdString());
    StatusComboBox->setToolTip(note);
    // The list names only the note, so editing it does not ask for other unsaved settings to be
    // stored.
    if (OptionsForm) OptionsForm->StoreSettings(CurrentSettings(), {QStringLiteral("StatusNote")});
  });
  d->show();
}

// Changes the status while there is no input and puts it back afterwards. FStatusBeforeIdle holds
// the user's own status, or -1 while no automatic one is in force; FAutoStatus is what was set in
// its place. From S_FFC, the Away level saves S_FFC and sets S_AWAY, the next level sets S_NA
// without saving again, and Active returns to S_FFC.
void TVeltForm::IdleLevelChanged(TIdleWatcher::TLevel Level, qint64 IdleSeconds) {
  TICQClient& e = *ICQClient;
  if (Level == TIdleWatcher::Active) {
    e.SetIdleTime(0);
    // The saved status is taken and cleared in one step, so it is forgotten even if the test below
    // decides against restoring it.
    const int before = std::exchange(FStatusBeforeIdle, -1);
    // Back to what the user had chosen, unless the user chose something else meanwhile.
    if (before >= 0 && e.LoggedIn() && static_cast<int>(e.Status() & 0xFFFF) == FAutoStatus) {
      e.SetStatus(static_cast<Cardinal>(before));
      UpdateStatus();
    }
    return;
  }
  // At least 1 is sent, since 0 is the value used above for a user who is active again.
  e.SetIdleTime(static_cast<Cardinal>(std::max<qint64>(1, IdleSeconds)));
  // Below the Away level only the idle time is reported and the status stays.
  if (!e.LoggedIn() || Level < TIdleWatcher::Away) return;
  const int current = static_cast<int>(e.Status() & 0xFFFF);
  const bool present = current == S_ONLINE || current == S_FFC;
  // True while the current status is the one set here earlier. It lets the step from away to not
  // available through, though the status is no longer one of the two present ones.
  const bool ours = FStatusBeforeIdle >= 0 && current == FAutoStatus;
  if (!present && !ours) return;  // busy, invisible, or away by the user's own choice
  const int next = Level == TIdleWatcher::Away ? S_AWAY : S_NA;
  // Nothing is sent again if the status is already right.
  if (next == current) return;
  // Saved on the first step only. On the second the current status is the automatic one, and
  // saving it would lose the user's choice.
  if (!ours) FStatusBeforeIdle = current;
  FAutoStatus = next;
  e.SetStatus(static_cast<Cardinal>(next));
  UpdateStatus();
  StatusHistoryLine(Level == TIdleWatcher::Away ? tr("Нет ввода: статус «Отошел»")
                                                : tr("Нет ввода: статус «Недоступен»"));
}

bool TVeltForm::PopupsOn() const { return PopupsCheckAction->isChecked(); }
bool TVeltForm::FlashOn() const { return FlashCheckAction->isChecked(); }
bool TVeltForm::ChatsInTaskbar() const { return ChatsInTaskbarCheckAction->isChecked(); }

// ---- Tray
// ----------------------------------------------------------------------------------------

void TVeltForm::CreateTrayMenu() {
  FTrayMenu = new QMenu(this);
  FTrayMenu->setObjectName(QStringLiteral("TrayMenu"));
  const QStringList captions = StatusCaptions();
  // The entries are added in the order of the selector's captions, so the index i means the same
  // status in both. The lambda keeps its own copy of i.
  for (int i = 0; i < captions.size(); ++i) {
    QAction* a = FTrayMenu->addAction(captions[i]);
    a->setObjectName(QStringLiteral("TrayStatus%1").arg(i));
    connect(a, &QAction::triggered, this, [this, i] {
      // Setting the selector does not emit activated, so the handler is called here, just as after
      // a choice in the window.
      StatusComboBox->setCurrentIndex(i);
      StatusComboBoxChange();
    });
  }
  FTrayMenu->addSeparator();
  TrayWindowAction = FTrayMenu->addAction(tr("Главное окно"));
  TrayWindowAction->setObjectName(QStringLiteral("TrayWindow"));
  connect(TrayWindowAction, &QAction::triggered, this, &TVeltForm::ToggleMainWindow);
  QAction* quit = FTrayMenu->addAction(tr("Выход"));
  quit->setObjectName(QStringLiteral("TrayQuit"));
  // Queued, so the handling of the menu is over before the application quits.
  connect(quit, &QAction::triggered, this,
          [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
  // The status captions carry their icons, as the selector's do.
  static const Cardinal statuses[] = {S_ONLINE,   S_FFC, S_AWAY,     S_NA,
                                      S_OCCUPIED, S_DND, S_INVISIBLE};
  // Icons go to the entries by position: the first seven follow the array above and the eighth is
  // the offline one. The order must match StatusCaptions, and these entries must stay at the top
  // of the menu.
  for (int i = 0; i < 7; ++i) FTrayMenu->actions()[i]->setIcon(StatusToIcon(statuses[i]));
  FTrayMenu->actions()[7]->setIcon(StatusIcon("S_OFFLINE"));
}

void TVeltForm::SetTrayEnabled(bool Enabled) {
  // The icon is refreshed first, so FAlerts has the current one before the tray is switched on.
  UpdateTrayIcon();
  FAlerts->SetTrayEnabled(Enabled, FTrayMenu);
}

void TVeltForm::SetNotificationsEnabled(bool Enabled) { FAlerts->SetNotificationsEnabled(Enabled); }
TNotifier& TVeltForm::Notifier() const { return FAlerts->Notifier(); }
QSystemTrayIcon* TVeltForm::Tray() const { return FAlerts->Tray(); }
bool TVeltForm::TrayShowsEvent() const { return FAlerts->TrayShowsEvent(); }

void TVeltForm::UpdateTrayIcon() {
  bool unread = false;
  // The search stops at the first contact whose ChatStatus differs from MARK_NONE; one unread
  // contact is enough.
  for (int r = 0; r < Model->Count() && !unread; ++r)
    unread = ContactField(Model->Row(r).UIN(), QStringLiteral("ChatStatus")).toInt() != MARK_NONE;
  // An unread message outranks the status: the event icon shows even while offline. Without one,
  // the icon follows the engine's status, or is the offline icon when not logged in.
  QIcon icon = unread                  ? StatusIcon("S_EVENT")
               : ICQClient->LoggedIn() ? StatusToIcon(ICQClient->Status())
                                       : StatusIcon("S_OFFLINE");
  FAlerts->ShowInTray(icon, QStringLiteral("Zorvik ICQ: ") + StatusComboBox->currentText(), unread);
}

void TVeltForm::NotifyIncoming(const QString& UIN, const QString& Text) {
  if (!FAlerts->NotificationsEnabled()) return;
  TChatForm* chat = FindChatWindow(UIN);
  // The user is already looking at the conversation. A chat that is open but not the active window
  // still gets a notification.
  if (chat && chat->isActiveWindow()) return;
  QString nick = ContactField(UIN, QStringLiteral("Nick"));
  // The UIN stands in for a nick that is empty.
  FAlerts->Notify(UIN, nick.isEmpty() ? UIN : nick, Text);
}

void TVeltForm::ToggleMainWindow() {
  // Hides only a window that is in front. One that is hidden, minimized or behind others takes the
  // path below and is brought forward.
  if (isVisible() && !isMinimized() && isActiveWindow()) {
    hide();
    return;
  }
  showNormal();
  raise();
  activateWindow();
}

QIcon TVeltForm::ContactIcon(const QString& UIN) const {
  bool ok = false;
  int status = ContactField(UIN, QStringLiteral("FullStatus")).toInt(&ok);
  // An empty or unreadable FullStatus counts as offline, the same as a contact whose status says
  // so.
  if (!ok || ContactStatus(UIN) == OfflineStatus) return StatusIcon("S_OFFLINE");
  return StatusToIcon(static_cast<Cardinal>(status));
}

void TVeltForm::ChatNote(const QString& UIN, const QString& Text) {
  // Creates the chat window if there is none yet, but does not show it, so a note waits there
  // until the chat is opened.
  if (TChatForm* chat = ChatWindowFor(UIN)) chat->AddNote(Text);
}

// Returns the contact's window from the registry, which calls the lambda to build one if it has
// none. A null result has already been reported to the user, so callers only need to test for it.
TChatForm* TVeltForm::ChatWindowFor(const QString& UIN) {
  TChatForm* chat = ChatWindows.For(UIN, [this](const QString& U) {
    auto* w = new TChatForm(*this, U, this);
    // Closing must not delete the window: the registry keeps the pointer and hands the same one
    // out next time.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    return w;
  });
  if (!chat)
    ShowMessage(this, QMessageBox::Critical, tr("ZV - ошибка"), tr("ChatWindow search error!"));
  return chat;
}

bool TVeltForm::ChatWindowExists(const QString& UIN) { return ChatWindows.Find(UIN) != nullptr; }
// Looks without creating, for callers that should do nothing when no chat is open.
TChatForm* TVeltForm::FindChatWindow(const QString& UIN) { return ChatWindows.Find(UIN); }
void TVeltForm::ResetChatWindows() { ChatWindows.DestroyAll(); }

TDirectForm* TVeltForm::DirectWindowFor(const QString& UIN) {
  return DirectWindows.For(UIN, [this](const QString& U) {
    auto* w = new TDirectForm(*this, U, this);
    w->setAttribute(Qt::WA_DeleteOnClose, false);  // closing only hides it
    return w;
  });
}

TDirectForm* TVeltForm::FindDirectWindow(const QString& UIN) { return DirectWindows.Find(UIN); }

// Unlike the chat windows, an info window is taken out of the registry when it asks to be closed.
// It is also shown at once, so the caller gets a window already on screen.
TUserInfoForm* TVeltForm::InfoWindowFor(const QString& UIN) {
  TUserInfoForm* w = InfoWindows.For(UIN, [this](const QString& U) {
    auto* form = new TUserInfoForm(U, this);
    connect(form, &TUserInfoForm::CloseRequested, this, &TVeltForm::CloseInfoFor);
    return form;
  });
  w->show();
  w->raise();
  return w;
}

TUserInfoForm* TVeltForm::FindInfoWindow(const QString& UIN) { return InfoWindows.Find(UIN); }

// Asked by the window while it closes: it goes once its closing has completed.
void TVeltForm::CloseInfoFor(const QString& UIN) { InfoWindows.Remove(UIN); }

// Fills the window in two steps: first the section with what the contact list already holds, then
// a request to the server for the rest.
void TVeltForm::DisplayInfoAbout(const QString& UIN) {
  if (!ICQClient->LoggedIn()) return;
  TUserInfoForm* w = InfoWindowFor(UIN);
  auto field = [&](const char* Name) { return ContactField(UIN, QString::fromLatin1(Name)); };
  TInfoSection own;
  own.Title = tr("В списке контактов");
  // An empty UIN field tells that there is no such contact in the list; the section then says just
  // that.
  if (!field("UIN").isEmpty()) {
    const Cardinal uin = UIN.toUInt();
    own.Add(tr("Статус"), StatusCaption(ContactStatus(UIN)));
    own.Add(tr("Ник"), field("Nick"));
    own.Add(tr("Группа"), field("CGroup"));
    own.Add(tr("Авторизация"), ContactAuth(UIN) ? tr("получена") : tr("не получена"));
    own.Add(tr("Мобильный"), field("Cellular"));
    // An empty or all-zero address yields an empty string. Otherwise the port is appended after a
    // colon if it is above 0.
    auto address = [&](const char* IP) {
      const QString ip = field(IP);
      if (ip.isEmpty() || ip == QLatin1String("0.0.0.0")) return QString();
      return field("Port").toInt() > 0 ? ip + u':' + field("Port") : ip;
    };
    own.Add(tr("Внешний адрес"), address("ExternalIP"));
    own.Add(tr("Внутренний адрес"), address("InternalIP"));
    if (field("ProtoVer").toInt() > 0) own.Add(tr("Версия протокола"), field("ProtoVer"));
    own.Add(tr("Возможности"), CapabilityNames(field("UserCaps").toInt()));
    own.Add(tr("Прямое соединение"),
            ICQClient->DirectConnectionOpen(uin) ? tr("установлено") : tr("нет"));
  } else {
    own.Add(tr("Статус"), tr("не в списке контактов"));
  }
  w->AddSection(own);
  if (ICQClient->LoggedIn()) ICQClient->RequestInfo(UIN.toUInt());
}

TAddContactForm* TVeltForm::EditContact(const QString& UIN) {
  // The dialog is shown without waiting for an answer, so this method returns while it is still
  // open and the caller gets a pointer to it.
  auto* dialog = new TAddContactForm(*this, this);
  auto field = [&](const char* Name) { return ContactField(UIN, QString::fromLatin1(Name)); };
  dialog->UINEdit->setText(UIN);
  dialog->UserIDSpinEdit->setValue(field("CTag").toInt());
  dialog->NameEdit->setText(field("Nick"));
  const auto groups = Groups();
  const int groupId = field("CGroupId").toInt();
  // Finds the position of the contact's group and selects the same position in the box, which
  // supposes that the box lists the groups in the order of Groups(). Without a match the box keeps
  // its own choice.
  for (int i = 0; i < static_cast<int>(groups.size()); ++i)
    if (groups[i].second == groupId) {
      dialog->GroupComboBox->setCurrentIndex(i);
      break;
    }
  dialog->CellularEdit->setText(field("Cellular"));
  // The box has the opposite sense of ContactAuth: it is checked for a contact whose authorization
  // is still awaited.
  dialog->AuthCheckBox->setChecked(!ContactAuth(UIN));
  dialog->show();
  return dialog;
}

// Both arguments may be empty, as they are when the menu command opens a blank dialog.
void TVeltForm::AddFoundContact(const QString& UIN, const QString& Nick) {
  auto* dialog = new TAddContactForm(*this, this);
  dialog->SetNewContact(UIN, Nick);
  dialog->show();
}

void TVeltForm::ShowChat(const QString& UIN) {
  if (TChatForm* chat = ChatWindowFor(UIN)) {
    chat->show();
    chat->raise();
    chat->activateWindow();
  }
}

QIcon TVeltForm::ListImage(int Index) const {
  // An index outside the list gives an empty icon: with the twelve images loaded by
  // CreateListViews, 11 is the last that finds one.
  return Index >= 0 && Index < static_cast<int>(Model->Images.size()) ? Model->Images[Index]
                                                                      : QIcon();
}

TAddListEntryForm* TVeltForm::AddListEntry() {
  auto* dialog = new TAddListEntryForm(*this, this);
  dialog->show();
  return dialog;
}

void TVeltForm::ChangePassword() {
  if (!ICQClient->LoggedIn()) return;
  // exec runs its own event loop until the dialog closes, so the connection can be lost in the
  // meantime.
  const int outcome = PassChangeForm->exec();
  // The texts are copied before Clear wipes the fields. Clear runs for every outcome, cancelling
  // included, because the same dialog is used again and should not open with old passwords in it.
  const QString current = PassChangeForm->CurEdit->text();
  const QString fresh = PassChangeForm->NewEdit->text();
  PassChangeForm->Clear();
  if (!ICQClient->LoggedIn()) return;  // the connection went while the dialog was open
  if (outcome == TPassChangeForm::Change) {
    // Compared in the engine's encoding, the form in which the engine holds the password. A
    // mismatch stops here and nothing is sent.
    if (ToEngine(current) != ICQClient->Password) {
      ShowMessage(this, QMessageBox::Critical, tr("ZV - смена пароля"),
                  tr("Неверный текущий пароль!"));
      return;
    }
    ICQClient->ChangePassword(ToEngine(fresh));
    // The engine's own copy follows, so the next comparison above is made with the new password.
    ICQClient->Password = ToEngine(fresh);
    // The password kept for automatic logon follows, as the logon dialog would keep it.
    if (OptionsForm && Velt().AutoUIN == QString::number(ICQClient->UIN) &&
        Velt().AutoPassword == current)
      OptionsForm->SetAutoLogon(Velt().AutoUIN, fresh);
    StatusMessage(tr("Пароль был изменен."));
  } else if (outcome == TPassChangeForm::Remove) {
    // Removing the UIN cannot be undone: asked once more before anything is sent.
    if (ShowMessage(this, QMessageBox::Warning, tr("ZV - смена пароля"),
                    tr("Удалить UIN %1 из сети ICQ? Это нельзя отменить.").arg(ICQClient->UIN),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    ICQClient->UnregisterUIN(ToEngine(current));
  }
}

// Runs when the desktop session is about to end. It obeys the save-on-exit mark and reports
// nothing, as the user may be gone.
void TVeltForm::CommitSessionData() {
  if (OptionsForm && SaveOptionsOnExitCheckAction->isChecked())
    OptionsForm->StoreSettings(CurrentSettings());
}

void TVeltForm::SaveOptions() {
  if (!OptionsForm) return;
  // The message appears only if storing succeeded; StoreSettings says so by its result.
  if (OptionsForm->StoreSettings(CurrentSettings())) StatusMessage(tr("Настройки сохранены."));
}

void TVeltForm::LoadOptions() {
  // Without an options window there is nothing to load with, so neither the settings nor the
  // status message change.
  if (!OptionsForm) return;
  OptionsForm->LoadOptions();
  StatusMessage(tr("Настройки загружены и применены."));
}

}  // namespace zv::app
