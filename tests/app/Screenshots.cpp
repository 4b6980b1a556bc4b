// Renders every window of the application in a known state to FOLDER/NAME.png: signed on to
// zorvik-server on loopback, a few contacts in groups with several statuses. In Russian, or in
// the interface language named after the folder.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>

#include "app/AddContactUnit.h"
#include "app/AddGroupUnit.h"
#include "app/AddListEntryUnit.h"
#include "app/Application.h"
#include "app/AuthRequestUnit.h"
#include "app/ChatUnit.h"
#include "app/ConfigUnit.h"
#include "app/DirectUnit.h"
#include "app/FTRequestUnit.h"
#include "app/GroupsUnit.h"
#include "app/HistoryUnit.h"
#include "app/Language.h"
#include "app/PassChangeUnit.h"
#include "app/PktDump.h"
#include "app/SMSUnit.h"
#include "app/SelfDataUnit.h"
#include "app/UserInfoUnit.h"
#include "app/UserSearchUnit.h"
#include "app/WPSearchDataUnit.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/app/AppWorld.h"

using namespace zv;
using namespace zv::app;
using zv::test::TAppWorld;

namespace {

// Set once in main from the first argument; Save puts a slash and the picture's name after it.
QString Folder;
// Pictures that could not be written. A failed save is counted and the run goes on, so one bad
// path does not cost the remaining pictures; main turns a count above zero into exit code 1.
int Failures = 0;

// Lets the windows lay out and paint before a picture is taken.
void Pump(int Ms) {
  // The condition never holds, so the event loop runs for the full Ms, and the false that
  // WaitForQt returns at the end carries no news.
  test::WaitForQt([] { return false; }, Ms);
}

// Runs the event loop for 100 ms so that pending layout, paint and network events are handled,
// then has the widget draw itself into a pixmap. grab() does not read the screen, so other windows
// lying over this one do not show in the picture.
void Save(QWidget* Widget, const QString& Name) {
  Pump(100);
  QString path = Folder + u'/' + Name + QStringLiteral(".png");
  if (!Widget->grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++Failures;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

// popup() returns at once, where exec() would block until the menu closed and Save would not be
// reached. The menu is hidden again so that it does not stay open and hold the input for the
// windows that follow.
void SaveMenu(QMenu* Menu, const QString& Name) {
  Menu->popup(QPoint(0, 0));
  Save(Menu, Name);
  Menu->hide();
}

}  // namespace

// One long sequence in which later pictures rest on earlier steps: the chat lines, the own contact
// list and the signed-on engines are reused to the end, so a moved block can change other
// pictures. Returns 2 for bad arguments, 1 when the sign-on, the note or typing mark, or the chat
// window does not come in time or a picture was not written, and 0 otherwise.
int main(int argc, char** argv) {
  // Built before the arguments are counted, because Qt takes the options it knows, such as
  // -platform, out of argc and argv. The check below then sees just the folder and the language.
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: zorvik-icq-screenshots FOLDER [LANGUAGE]\n");
    return 2;
  }
  Folder = QString::fromLocal8Bit(argv[1]);
  // The language goes in before the first window is built, so that the windows take their texts in
  // it.
  if (argc == 3 && !InstallInterfaceLanguage(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "no interface language %s\n", argv[2]);
    return 2;
  }
  // Creates missing parent folders too and accepts an existing one. The result is not looked at
  // here: if the folder cannot be made, the saves fail and are counted.
  QDir().mkpath(Folder);
  // Declared before the world and the engines, which sign on using this thread's main loop. Locals
  // are destroyed in reverse order, so the loop outlives them all.
  TQtMainLoop loop;
  TAppWorld world;
  // Each AddAccount stops and restarts the server, so all the accounts are made before the first
  // engine signs on; one added later would cut the connections already open.
  world.AddAccount(20001, "pw20001", "Борис");
  world.AddAccount(3001, "pw3001", "alice");
  world.AddAccount(5005, "pw5005", "Мария");
  world.AddAccount(999, "pw999", "Zed");
  world.AddAccount(6006, "pw6006", "Eleni");
  world.AddAccount(7007, "pw7007", "Taro");
  // Nine entries with eight different UINs, as 3001 is both a buddy and on the visible list. The
  // sign-on check below expects exactly eight rows, so a change here has to be matched there.
  world.SetList({{1, "Общие"}, {2, "Работа"}}, {{1000, "Эхо", 0, 1, false, ""},
                                                {6006, "Ελένη 🌻", 0, 1, false, ""},
                                                {7007, "山田 太郎", 0, 2, false, ""},
                                                {20001, "Борис", 0, 1, false, "+7 (912) 345-67-89"},
                                                {5005, "Мария", 0, 1, false, ""},
                                                {3001, "alice", 0, 2, false, ""},
                                                {999, "Zed", 0, 2, true, ""},
                                                {3001, "", 2, 0, false, ""},
                                                {4444, "", 14, 0, false, ""}});
  // Has to come before TApplicationWindows is constructed, since the settings are meant to be in
  // place when the application starts.
  world.WriteSettings({{"KeepAliveInterval", "60"}});
  // Four of the accounts sign on, each with its own status; 7007 and 999 get no engine. The status
  // given to 5005, 0x0020, is the 32 that the check below waits for.
  auto boris = world.SignOn(20001, "pw20001", 0x0013);
  auto alice = world.SignOn(3001, "pw3001", 0x0001);
  auto maria = world.SignOn(5005, "pw5005", 0x0020);
  auto eleni = world.SignOn(6006, "pw6006", 0x0000);

  TApplicationWindows windows;
  TVeltForm& velt = *windows.VeltForm;
  // Two waits in turn, each with the default limit of ten seconds. The second starts only once the
  // application is signed on and its list is filled, and holds the pictures back until the
  // contacts' statuses have arrived as well.
  if (!test::WaitForQt([&] { return velt.Engine().LoggedIn() && velt.ListModel().Count() == 8; }) ||
      !test::WaitForQt(
          [&] { return velt.ContactStatus("5005") == 32 && velt.ContactStatus("1000") == 0; })) {
    std::fprintf(stderr, "the application did not sign on\n");
    return 1;
  }
  // A note and an idle time beside a status, and a contact typing to us.
  maria->SetStatusNote(TVeltForm::ToEngine("на даче до понедельника"));
  maria->SetIdleTime(25 * 60);
  alice->SendTyping(test::TAppWorld::OwnUIN, TYPING_BEGUN);
  // The note and the typing mark travel through the server, so both are polled for. The row of
  // 3001 is looked up by UIN on each pass rather than kept, and typing stays false while there is
  // no such row.
  if (!test::WaitForQt([&] {
        bool typing = false;
        for (int r = 0; r < velt.ListModel().Count(); ++r)
          if (velt.ListModel().Row(r).UIN() == QStringLiteral("3001"))
            typing = velt.ContactsListViewGetImageIndex(velt.ListModel().Row(r)) == imgTyping;
        return !velt.ContactField("5005", "Note").isEmpty() && typing;
      })) {
    std::fprintf(stderr, "no note or typing mark\n");
    return 1;
  }
  // trigger() acts like a click in the menu: it toggles a checkable action and also emits
  // triggered, which setChecked would not do.
  velt.StatusSortCheckAction->trigger();
  velt.SetChatStatus("20001", 1);  // an unread message
  velt.SelectRow(1);
  Save(&velt, QStringLiteral("main-window"));
  // The usual size is kept and put back after the wide picture, so that the other views are taken
  // at the size the window opened with.
  QSize normal = velt.size();
  velt.resize(720, 360);
  Save(&velt, QStringLiteral("main-window-report-wide"));
  velt.resize(normal);
  velt.vsIconsCheckAction->trigger();
  Save(&velt, QStringLiteral("main-window-icons"));
  velt.vsSmallIconsCheckAction->trigger();
  Save(&velt, QStringLiteral("main-window-small-icons"));
  velt.vsListCheckAction->trigger();
  Save(&velt, QStringLiteral("main-window-list"));
  // Back to the report view, which the offline picture at the very end shows again.
  velt.vsReportCheckAction->trigger();

  const auto menus = velt.menuBar()->actions();
  const char* const menuNames[] = {"menu-commands", "menu-windows", "menu-options"};
  // Stops at whichever runs out first, the menus in the bar or the three names, so an added fourth
  // menu gets no picture and does not read past the array.
  for (int i = 0; i < menus.size() && i < 3; ++i)
    SaveMenu(menus[i]->menu(), QString::fromLatin1(menuNames[i]));
  velt.UpdateActions();
  SaveMenu(velt.findChild<QMenu*>("ContactsPopupMenu"), QStringLiteral("menu-contact"));
  SaveMenu(velt.TrayMenu(), QStringLiteral("tray-menu"));

  // A chat with history in several scripts and emoji, a long line and a URL, and a text being
  // written.
  boris->SendMessage(test::TAppWorld::OwnUIN,
                     TVeltForm::ToEngine("Привет! 😀 Как дела? Are we still on for tomorrow?"));
  // The message from 20001 makes the application open the chat window, and that takes a trip
  // through the server. The wait keeps ChatWindowFor, dereferenced next, from being asked too
  // early.
  if (!test::WaitForQt([&] { return velt.ChatWindowExists("20001"); })) {
    std::fprintf(stderr, "no chat window\n");
    return 1;
  }
  TChatForm& chat = *velt.ChatWindowFor("20001");
  chat.AddToHistory(hkMessage, true, false, QStringLiteral("Yes — at ten, as agreed."));
  // This text holds the word "кабель", which the history window searches for further down; change
  // the two together.
  chat.AddToHistory(hkMessage, false, false,
                    QStringLiteral("Отлично. Тогда возьми, пожалуйста, ноутбук и зарядку, и ещё "
                                   "тот длинный кабель, который мы покупали в прошлый раз."));
  chat.AddToHistory(hkURL, false, false, QStringLiteral("https://example.org/map карта"));
  chat.AddToHistory(
      hkMessage, false, false,
      QStringLiteral("Ελένη пишет по-гречески: «Καλημέρα!», Таро — «おはよう 日本» 🎉👍"));
  chat.OutMessMemo->setPlainText(QStringLiteral("Хорошо, до завтра!"));
  // Called on the form directly, so the typing mark shows at once with no packet to wait for.
  chat.PeerTyping(TYPING_BEGUN);
  chat.show();
  Save(&chat, QStringLiteral("chat"));
  chat.hide();

  // The history window at a search result.
  THistoryForm* history = velt.ShowHistory(QStringLiteral("20001"));
  history->WordsEdit->setText(QStringLiteral("кабель"));
  history->Search();
  // The search goes on after Search() returns, so the first hit is opened once Searching() turns
  // false or the wait has run out.
  test::WaitForQt([&] { return !history->Searching(); });
  history->OpenHit(0);
  Save(history, QStringLiteral("history"));
  history->hide();

  velt.EditStatusNote();
  // The dialog is found by its object name. Should that name change, the picture is left out and
  // nothing is counted as a failure.
  if (auto* note = velt.findChild<QWidget*>(QStringLiteral("StatusNoteDialog"))) {
    Save(note, QStringLiteral("status-note"));
    note->close();
  }

  // A local declared after windows, so it is destroyed before the main window that is passed to it
  // as the last argument.
  TAuthRequestForm auth(QStringLiteral("5005"),
                        QStringLiteral("Здравствуйте! Это Мария с курсов, добавьте меня."), &velt);
  auth.AnswerReasonEdit->setText(QStringLiteral("Сначала напишите, кто вы."));
  auth.show();
  Save(&auth, QStringLiteral("auth-request"));
  auth.hide();

  // The info window, filled from the contact store and every reply of the directory.
  int saved = 0;
  // Counts one answer for each of the three updates below, whatever the flag says. Waiting for
  // three puts alice's details in the directory before the info window asks for them.
  alice->OnInfoChanged = [&](TObject*, TInfoType, bool) { ++saved; };
  alice->SetSelfInfoGeneral("alice", "Alice", "Walker", "alice@example.org", "Leeds", "", "", "",
                            "", "", "LS1", "44", 0, true);
  alice->SetSelfInfoMore(31, 1, "https://alice.example.org", 1995, 4, 12, "12", "", "");
  alice->SetSelfInfoAbout("Photographer, cyclist, tea drinker.");
  test::WaitForQt([&] { return saved == 3; });
  velt.DisplayInfoAbout(QStringLiteral("3001"));
  TUserInfoForm& info = *velt.FindInfoWindow(QStringLiteral("3001"));
  // The heading is passed through tr, so it matches in whichever interface language is installed.
  // If it does not come within the limit, the picture is taken with what has arrived.
  test::WaitForQt(
      [&] { return info.Lines().contains(TUserInfoForm::tr("Прошлое и организации")); });
  // Brings the top of the text into view, as filling it may have left the view scrolled down.
  info.InfoView->moveCursor(QTextCursor::Start);
  Save(&info, QStringLiteral("user-info"));
  info.close();

  // The SMS window with a reply and a message being written.
  TSMSChatForm& sms = *velt.SMSWindow();
  // Calls the engine's handler directly, as if the reply had come in, so no SMS has to pass
  // through the server.
  velt.Engine().OnSMSReply(nullptr, "+79123456789", TVeltForm::ToEngine("Борис"),
                           "15.12.2026 18:20", TVeltForm::ToEngine("Буду в десять."));
  sms.SMSMemo->setPlainText(QStringLiteral("Захвати кабель, пожалуйста"));
  sms.show();
  Save(&sms, QStringLiteral("sms"));
  sms.hide();

  TOptionsForm& options = *windows.OptionsForm;
  options.show();
  auto* pages = options.findChild<QTabWidget*>();
  // The first page is itself a tab widget. Its three inner pages are taken in the first loop,
  // which is why the second loop starts at outer page 1.
  auto* engine = qobject_cast<QTabWidget*>(pages->widget(0));
  const char* const enginePages[] = {"options-general", "options-more", "options-proxy"};
  for (int i = 0; i < 3; ++i) {
    engine->setCurrentIndex(i);
    Save(&options, QString::fromLatin1(enginePages[i]));
  }
  const char* const otherPages[] = {"options-profile", "options-extra", "options-sounds"};
  // The names start at 0 while the pages start at 1: page 1 takes "options-profile" and page 3
  // takes "options-sounds".
  for (int i = 1; i < 4; ++i) {
    pages->setCurrentIndex(i);
    Save(&options, QString::fromLatin1(otherPages[i - 1]));
  }
  options.hide();

  windows.LogonForm->SetFields(QStringLiteral("100100"), QStringLiteral("secret"));
  windows.LogonForm->show();
  Save(windows.LogonForm.get(), QStringLiteral("logon"));
  windows.LogonForm->hide();

  // The configuration window with the store read and the history so far.
  TAlphaForm& config = *velt.ConfigWindow();
  config.SyncContactsButton->click();
  config.show();
  Save(&config, QStringLiteral("about-config"));
  config.hide();

  // The groups editor with a group selected.
  TGroupsForm& groups = *velt.GroupsWindow();
  velt.OpenGroupsEditorAction->trigger();
  groups.GroupsListView->setCurrentItem(groups.GroupsListView->topLevelItem(1));
  Save(&groups, QStringLiteral("groups"));
  TAddGroupForm* group = nullptr;
  // Connected before the click, so that a dialog announced while click() runs is caught. Without
  // the signal group stays null and the picture is skipped.
  QObject::connect(&groups, &TGroupsForm::GroupDialogOpened,
                   [&group](TAddGroupForm* D) { group = D; });
  groups.PropButton->click();
  if (group) {
    Save(group, QStringLiteral("group"));
    group->close();
  }
  groups.hide();

  // The contact dialog filled for a contact, and the list-entry dialog.
  TAddContactForm* contact = velt.EditContact(QStringLiteral("20001"));
  Save(contact, QStringLiteral("contact"));
  contact->close();
  TAddListEntryForm* entry = velt.AddListEntry();
  entry->UINEdit->setText(QStringLiteral("123456"));
  Save(entry, QStringLiteral("list-entry"));
  entry->close();

  // The own details editor, filled from the server, a few details being written.
  TSelfDataForm& self = *velt.SelfDataWindow();
  velt.OpenSelfInfoEditorAction->trigger();
  self.LoadInfoFromServer();
  // The details are typed in after this wait, so that the server's answer does not land on top of
  // them.
  test::WaitForQt([&] { return !self.Waiting(TUserInfoKind::About); });
  self.NameEdit->setText(QStringLiteral("Иван"));
  // Sets just the text of the editable box; the selected item stays as it was.
  self.CountryComboBox->setEditText(QStringLiteral("Russia"));
  self.Lang1ComboBox->setEditText(QStringLiteral("Russian"));
  self.AboutMemo->setPlainText(QStringLiteral("Люблю велосипед и фотографию."));
  Save(&self, QStringLiteral("own-details"));
  self.hide();

  // The search window with results of a name search, and the white-pages criteria.
  TUserSearchForm& search = *velt.SearchWindow();
  velt.OpenSearchAction->trigger();
  // With clearing off the results add up over the three searches, so the loop can wait for 1, then
  // 2, then 3 rows.
  search.AutoClearCheckBox->setChecked(false);
  int found = 0;
  for (const char* uin : {"3001", "999", "5005"}) {
    search.UINEdit->setText(QString::fromLatin1(uin));
    search.FindUINAction->trigger();
    ++found;
    test::WaitForQt([&] { return search.ResultsListView->topLevelItemCount() == found; });
  }
  Save(&search, QStringLiteral("search"));
  search.OpenWPFormAction->trigger();
  search.Criteria()->CityEdit->setText(QStringLiteral("Leeds"));
  search.Criteria()->CountryComboBox->setEditText(QStringLiteral("United Kingdom"));
  search.Criteria()->MinAgeSpinEdit->setValue(25);
  search.Criteria()->MaxAgeSpinEdit->setValue(40);
  Save(search.Criteria(), QStringLiteral("search-criteria"));
  search.Criteria()->hide();
  search.hide();

  // A file offer, and the direct window with a file arriving.
  TFTRequestRec request;
  request.UIN = 20001;
  request.FileName = TVeltForm::ToEngine("фото с дачи.zip");
  request.FileSize = 48 * 1024 * 1024;
  request.Description = TVeltForm::ToEngine("Те самые фотографии");
  auto* offer = new TFTRequestForm(velt, request, &velt);
  offer->show();
  Save(offer, QStringLiteral("file-offer"));
  offer->close();
  TDirectForm& direct = *velt.DirectWindowFor(QStringLiteral("20001"));
  direct.FTStart(TFTStartRec{20001, 1, 0, 100}, QStringLiteral("фото с дачи.zip"),
                 48 * 1024 * 1024);
  // 19 of the announced 48 MiB in a single piece, so the progress stands at about 40 percent. No
  // peer is involved; the form is fed directly.
  const std::string piece(19 * 1024 * 1024, 'x');
  direct.FTFileData(piece.data(), static_cast<Cardinal>(piece.size()), false);
  direct.DCPageControl->setCurrentWidget(direct.FTTabSheet);
  direct.show();
  Save(&direct, QStringLiteral("direct-receiving"));
  direct.DCPageControl->setCurrentWidget(direct.AutoAwayTabSheet);
  direct.AutoAwayMsgMemo->setPlainText(QStringLiteral("Ушёл гулять, буду к вечеру."));
  direct.AwayStatusComboBox->setCurrentIndex(0);
  Save(&direct, QStringLiteral("direct-away"));
  direct.DCPageControl->setCurrentWidget(direct.FSTabSheet);
  direct.FileNameEdit->setText(QStringLiteral("/home/demo/Документы/отчёт.pdf"));
  direct.DescriptionEdit->setText(QStringLiteral("Отчёт за квартал"));
  Save(&direct, QStringLiteral("direct-sending"));
  // The transfer is still incomplete at this point, so it is ended before the window is hidden.
  direct.FTAbort();
  direct.hide();

  // The password dialog being filled in.
  TPassChangeForm& password = *velt.PasswordDialog();
  password.show();
  password.CurEdit->setText(QStringLiteral("secret"));
  password.NewEdit->setText(QStringLiteral("n3w-secret"));
  Save(&password, QStringLiteral("password"));
  password.hide();

  // The packet dump with the rows of a sign-on and a packet selected.
  TPktDumpForm& dump = *velt.PacketDumpWindow();
  dump.PacketsMenuItem->trigger();
  velt.StatusSelector()->setCurrentIndex(2);
  // Qt emits activated only when the user picks an item, not on setCurrentIndex, so it is emitted
  // by hand to run what a real choice would run.
  emit velt.StatusSelector()->activated(2);
  boris->SendMessage(TAppWorld::OwnUIN, "ping");
  velt.Engine().SendMessage(20001, "pong");
  velt.Engine().RequestInfo(20001);
  velt.Engine().SendKeepAlive();
  velt.StatusSelector()->setCurrentIndex(0);
  emit velt.StatusSelector()->activated(0);
  // Row index 5 is selected below, so at least six rows are needed; eight leaves some below the
  // selected one.
  test::WaitForQt([&] { return dump.Packets().rowCount() >= 8; });
  dump.show();
  dump.PacketsListView->setCurrentIndex(dump.Packets().index(5, 0));
  Save(&dump, QStringLiteral("packet-dump"));
  dump.hide();

  // Offline after the user signs off.
  velt.StatusSelector()->setCurrentIndex(7);
  emit velt.StatusSelector()->activated(7);
  Save(&velt, QStringLiteral("main-window-offline"));
  return Failures == 0 ? 0 : 1;
}
