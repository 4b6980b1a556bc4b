// The desktop application against zorvik-server on loopback, under the offscreen platform.

#include "tools/FileAgent.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/stat.h>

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
#include "app/MessageBox.h"
#include "app/Notifier.h"
#include "app/PassChangeUnit.h"
#include "app/PktDump.h"
#include "app/SMSUnit.h"
#include "app/SelfDataUnit.h"
#include "app/Speller.h"
#include "app/UserInfoUnit.h"
#include "app/UserSearchUnit.h"
#include "app/VeltCommonUnit.h"
#include "app/WPSearchDataUnit.h"
#include "app/WindowRegistry.h"
#include "net/TLS.h"
#include "platform/qt/QtMainLoop.h"
#include "tests/app/AppWorld.h"

using namespace zv;
using namespace zv::app;
using zv::test::TAppWorld;
using zv::test::TListEntry;

namespace {

constexpr int Wait = 10000;

// Contacts of the own list: a few in groups, one on the visible list, one awaiting
// authorization, one only on the ignore list.
const std::vector<TListEntry> Contacts = {
    {1000, "Эхо", 0, 1, false, ""},   {20001, "Борис", 0, 1, false, "+7 (912) 345-67-89"},
    {3001, "alice", 0, 2, false, ""}, {999, "Zed", 0, 2, true, ""},
    {3001, "", 2, 0, false, ""},      {4444, "", 14, 0, false, ""},
};

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TQtMainLoop> Loop;
  std::unique_ptr<TAppWorld> World;
  std::unique_ptr<TApplicationWindows> Windows;
  QStringList Boxes;  // message boxes shown: "caption|text"
  QMessageBox::StandardButton Answer = QMessageBox::Yes;

  TVeltForm& Velt() { return *Windows->VeltForm; }
  void Start() { Windows = std::make_unique<TApplicationWindows>(); }
  void StartSignedOn(std::vector<std::pair<QString, QString>> Extra = {}) {
    World->WriteSettings(Extra);
    Start();
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(Velt().ListModel().Count() == 5, Wait);
  }
  int RowOf(const QString& UIN) {
    for (int r = 0; r < Velt().ListModel().Count(); ++r)
      if (Velt().ListModel().Row(r).UIN() == UIN) return r;
    return -1;
  }
  QString Column(int Row, int Column) {
    return Velt().ListModel().index(Row, Column).data().toString();
  }
  QStringList UINsInOrder() {
    QStringList out;
    for (int r = 0; r < Velt().ListModel().Count(); ++r) out << Velt().ListModel().Row(r).UIN();
    return out;
  }
  // The frames of one SNAC (as the packet dump names it) the packet dump recorded going out.
  int SentFrames(const char* Snac) {
    TPacketListModel& packets = Velt().PacketDumpWindow()->Packets();
    int n = 0;
    for (int r = 0; r < packets.rowCount(); ++r)
      if (packets.Packet(r).Columns[0] == "out" &&
          packets.Packet(r).Columns[4] == QLatin1String(Snac))
        ++n;
    return n;
  }
  // Reloads the server-stored list; the answer holds once the reload has been sorted in.
  std::function<bool()> Reload() {
    Velt().ReloadContactsAction->trigger();
    const qsizetype from = Velt().StatusHistory().size();
    return [this, from] {
      for (qsizetype i = from; i < Velt().StatusHistory().size(); ++i)
        if (Velt().StatusHistory()[i].endsWith(QStringLiteral("] beta: SmartResort ended")))
          return true;
      return false;
    };
  }
  // Answers the next modal dialog once it is up.
  void WhenModal(std::function<void(QWidget*)> Act) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer, Act] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        timer->stop();
        timer->deleteLater();
        Act(modal);
      }
    });
    timer->start(20);
  }

 private slots:
  void initTestCase() {
    Loop = std::make_unique<TQtMainLoop>();
    World = std::make_unique<TAppWorld>();
    World->AddAccount(20001, "pw20001", "Борис");
    World->AddAccount(3001, "pw3001", "alice");
    World->AddAccount(999, "pw999", "Zed");
    World->AddAccount(7007, "pw7007", "tim");
    World->SetList({{1, "Общие"}, {2, "Работа"}}, Contacts);
    SetMessageBoxHook([this](QMessageBox::Icon, const QString& Caption, const QString& Text,
                             QMessageBox::StandardButtons) {
      Boxes << Caption + u'|' + Text;
      return Answer;
    });
  }

  void cleanup() {
    Windows.reset();
    InstallInterfaceLanguage(QStringLiteral("ru"));
    QFile::remove(World->SettingsFile());
    Boxes.clear();
    Answer = QMessageBox::Yes;
  }

  void cleanupTestCase() {
    SetMessageBoxHook({});
    World.reset();
    Loop.reset();
  }

  // ---- The contact store ----------------------------------------------------------------------

  void windowRegistryKeepsOneWindowPerUINAndForgetsDestroyedOnes() {
    TWindowRegistry<QWidget> registry;
    int made = 0;
    auto make = [&](const QString& UIN) {
      ++made;
      auto* w = new QWidget;
      w->setObjectName(UIN);
      return w;
    };
    QWidget* a = registry.For("100", make);
    QCOMPARE(registry.For("100", make), a);
    QVERIFY(registry.For("0100", make) != a);  // UINs compare as exact texts
    QCOMPARE(made, 2);
    QCOMPARE(registry.Count(), 2);
    delete a;  // destroyed by someone else: gone from the registry
    QCOMPARE(registry.Find("100"), nullptr);
    QCOMPARE(registry.Count(), 1);
    QPointer<QWidget> b = registry.Find("0100");
    registry.Remove("0100");  // destroyed once the loop is back
    QCOMPARE(registry.Find("0100"), nullptr);
    QTRY_VERIFY(b.isNull());
    QVERIFY(registry.For("200", [](const QString&) -> QWidget* { return nullptr; }) == nullptr);
    QCOMPARE(registry.Count(), 0);
  }

  void aBackgroundReplyKeepsItsPastAndAffiliationsApart() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    TUserInfo got;
    connect(&Velt(), &TVeltForm::UserInfoReceived, this, [&](const TUserInfo& I) { got = I; });
    TStringList pasts, affiliations;
    pasts.Add("300=school");
    affiliations.Add("200=club");
    affiliations.Add("201=union");
    Velt().Engine().OnUserInfoBackground(nullptr, "20001", pasts, affiliations);
    QCOMPARE(got.UIN, QStringLiteral("20001"));
    QVERIFY(got.Kind == TUserInfoKind::Background);
    QCOMPARE(got.Items, QStringList({"300=school"}));
    QCOMPARE(got.Affiliations, QStringList({"200=club", "201=union"}));
    // Shown apart, each labelled.
    QCOMPARE(Velt().FindInfoWindow("20001")->Lines(),
             QStringList({"Прошлое и организации", "  Прошлое: 300=school",
                          "  Организация: 200=club", "  Организация: 201=union"}));
  }

  void theInfoWindowShowsTheStoreThenTheDirectory() {
    QCOMPARE(CapabilityNames(0), QString());
    QCOMPARE(CapabilityNames(3), QStringLiteral("RTF ICQ"));
    QCOMPARE(CapabilityNames(0x1F), QStringLiteral("2001a 2001 ICQSERVERRELAY RTF ICQ"));
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    Velt().DisplayInfoAbout("20001");  // offline: nothing at all
    QVERIFY(!Velt().FindInfoWindow("20001"));
    Windows.reset();
    QFile::remove(World->SettingsFile());
    StartSignedOn();
    Velt().SelectRow(RowOf("20001"));
    Velt().OpenUINInfoAction->trigger();
    TUserInfoForm* w = Velt().FindInfoWindow("20001");
    QVERIFY(w && w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Инфорамция об UIN 20001"));
    // Labelled in the interface's language; what is empty or internal is left out.
    QStringList lines = w->Lines();
    QCOMPARE(lines.value(0), QStringLiteral("В списке контактов"));
    for (const char* expected : {"  Ник: Борис", "  Группа: Общие", "  Прямое соединение: нет",
                                 "  Статус: Отключен", "  Авторизация: получена"})
      QVERIFY2(lines.contains(QString::fromUtf8(expected)), expected);
    QVERIFY(lines.contains(QStringLiteral("  Мобильный: 79123456789")));
    QVERIFY(!lines.join(u'\n').contains(QStringLiteral("Версия протокола")));  // offline
    QVERIFY(!lines.join(u'\n').contains(QStringLiteral("CTag")));
    // The directory's sections follow as they arrive.
    QTRY_VERIFY_WITH_TIMEOUT(w->Lines().contains(QStringLiteral("Основное")), Wait);
    Velt().DisplayInfoAbout("3001");
    QTRY_VERIFY_WITH_TIMEOUT(
        Velt().FindInfoWindow("3001")->Lines().contains(QStringLiteral("  Ник: alice")), Wait);
    // Asked again: the same window, its sections brought up to date, not repeated.
    QTRY_COMPARE_WITH_TIMEOUT(w->Lines().count(QStringLiteral("Прошлое и организации")), 1, Wait);
    const QStringList before = w->Lines();
    int lastReplies = 0;  // the background reply comes last
    auto counting = connect(&Velt(), &TVeltForm::UserInfoReceived, [&](const TUserInfo& Info) {
      if (Info.UIN == "20001" && Info.Kind == TUserInfoKind::Background) ++lastReplies;
    });
    Velt().DisplayInfoAbout("20001");
    QCOMPARE(Velt().FindInfoWindow("20001"), w);
    QTRY_COMPARE_WITH_TIMEOUT(lastReplies, 1, Wait);
    disconnect(counting);
    QCOMPARE(w->Lines(), before);
    Velt().DisplayInfoAbout("5555");
    QCOMPARE(Velt().FindInfoWindow("5555")->Lines().value(1),
             QStringLiteral("  Статус: не в списке контактов"));
    // Closed: dropped, and destroyed once its closing is over; the other stays.
    QPointer<TUserInfoForm> gone = w;
    w->close();
    QVERIFY(!Velt().FindInfoWindow("20001"));
    QTRY_VERIFY(gone.isNull());
    QVERIFY(Velt().FindInfoWindow("5555"));
    // Asked again: a fresh window from the start.
    Velt().DisplayInfoAbout("20001");
    QCOMPARE(Velt().FindInfoWindow("20001")->Lines().value(0),
             QStringLiteral("В списке контактов"));
    QCOMPARE(Velt().FindInfoWindow("20001")->Lines().count(QStringLiteral("В списке контактов")),
             1);
  }

  void contactStoreKeepsOneLinePerFieldInOrder() {
    TContactStore store;
    store.SetField("100", "Nick", "A");
    store.SetField("100", "Status", "0");
    store.SetField("200", "Nick", "B");
    store.SetField("100", "NICK", "C");  // keys ignore letter case: replaced in place
    QCOMPARE(store.Lines(), QStringList({"100?NICK=C", "100?Status=0", "200?Nick=B"}));
    store.SetField("100", "status", "");  // the empty text removes the line
    QVERIFY(store.Field("100", "Status").isEmpty());
    QCOMPARE(store.Lines(), QStringList({"100?NICK=C", "200?Nick=B"}));
    // Text set by hand: the first of two lines with one key is the one read; when it goes, the
    // second takes over.
    store.SetLines({"1?Nick=first", "junk", "1?nick=second", "2?UIN=2"});
    QCOMPARE(store.Field("1", "Nick"), QStringLiteral("first"));
    store.SetField("1", "Nick", "");
    QCOMPARE(store.Field("1", "Nick"), QStringLiteral("second"));
    QCOMPARE(store.Lines(), QStringList({"junk", "1?nick=second", "2?UIN=2"}));
    // Many removals keep the order of what is left.
    for (int i = 0; i < 200; ++i) store.SetField(QString::number(1000 + i), "Index", "x");
    for (int i = 0; i < 200; i += 2) store.SetField(QString::number(1000 + i), "Index", "");
    QCOMPARE(store.Count(), 3 + 100);
    QCOMPARE(store.Lines()[3], QStringLiteral("1001?Index=x"));
    QCOMPARE(store.Field("1199", "Index"), QStringLiteral("x"));
  }

  // ---- Sign-on ---------------------------------------------------------------------------------

  void signsOnAutomaticallyAndFillsTheStoreFromTheServerList() {
    StartSignedOn();
    QCOMPARE(Velt().windowTitle(), QStringLiteral("ZV - 100100"));
    QCOMPARE(Velt().ApplicationTitle(), QStringLiteral("100100"));
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 0);
    QVERIFY(!World->Server().DataDir().empty());
    // Buddies with their fields; the mobile number keeps its digits only.
    QCOMPARE(Velt().ContactField("20001", "Nick"), QStringLiteral("Борис"));
    QCOMPARE(Velt().ContactField("20001", "CGroup"), QStringLiteral("Общие"));
    QCOMPARE(Velt().ContactField("20001", "Cellular"), QStringLiteral("79123456789"));
    QCOMPARE(Velt().ContactField("999", "Authorization"), QStringLiteral("none"));
    QCOMPARE(Velt().ContactField("3001", "Authorization"), QStringLiteral("got"));
    QVERIFY(!Velt().ContactField("3001", "VisibleId").isEmpty());
    // The ignore-only UIN is no member: it has no UIN field.
    QVERIFY(Velt().ContactField("4444", "UIN").isEmpty());
    QCOMPARE(Velt().ContactStatus("4444"), 4096);
    // The session folder is made below the home folder; the history is written as UTF-8.
    QVERIFY(QFileInfo(zv::app::Velt().VeltHomeDir + "/100100").isDir());
    QFile history(zv::app::Velt().VeltHomeDir + "/shd.txt");
    QVERIFY(history.open(QIODevice::ReadOnly));
    QVERIFY(
        QString::fromUtf8(history.readAll()).contains(QStringLiteral("] Контакт-лист получен.")));
    // The time in the plain long format: no zone name.
    static const QRegularExpression time(
        QStringLiteral("^\\[\\d{1,2}:\\d\\d:\\d\\d( ?[AP]M)?\\] "));
    QVERIFY2(time.match(Velt().StatusHistory().last()).hasMatch(),
             qPrintable(Velt().StatusHistory().last()));
  }

  void presenceUpdatesTheStoreAndTheImages() {
    StartSignedOn();
    // Echo is online from the start.
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("1000"), 0, Wait);
    int echo = RowOf("1000");
    QCOMPARE(Velt().ContactsListViewGetImageIndex(Velt().ListModel().Row(echo)), int(imgOnline));
    // Offline: authorized 7, awaiting authorization 8.
    QCOMPARE(Velt().ContactsListViewGetImageIndex(Velt().ListModel().Row(RowOf("3001"))),
             int(imgOffline));
    QCOMPARE(Velt().ContactsListViewGetImageIndex(Velt().ListModel().Row(RowOf("999"))),
             int(imgOfflineNoAuth));
    auto boris = World->SignOn(20001, "pw20001", 0x0013);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("20001"), 19, Wait);
    QCOMPARE(Velt().ContactsListViewGetImageIndex(Velt().ListModel().Row(RowOf("20001"))),
             int(imgDND));
    // The direct-connection details reach the store and the row.
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().ContactField("20001", "ProtoVer").isEmpty(), Wait);
    QCOMPARE(Column(RowOf("20001"), 7), Velt().ContactField("20001", "ProtoVer"));
    boris->SetStatus(0x0001);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("20001"), 1, Wait);
    boris->LogOff();
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("20001"), 4096, Wait);
    // A pending event shows whatever the status.
    Velt().SetChatStatus("1000", 1);
    QCOMPARE(Velt().ContactsListViewGetImageIndex(Velt().ListModel().Row(echo)), int(imgEvent));
    Velt().SetChatStatus("4444", 1);  // not a member: nothing is written
    QVERIFY(Velt().ContactField("4444", "ChatStatus").isEmpty());
  }

  void logonDialogAsksWhenNoPasswordIsStored() {
    World->WriteSettings({}, false);
    WhenModal([](QWidget* Modal) {
      auto* logon = qobject_cast<TLogonForm*>(Modal);
      QVERIFY(logon);
      QCOMPARE(logon->windowTitle(), QStringLiteral("Соединение"));
      QCOMPARE(logon->UIN(), QStringLiteral("100100"));  // filled with the stored UIN
      logon->PassEdit->setText(QString::fromLatin1(TAppWorld::OwnPassword));
      QTest::keyClick(logon->PassEdit, Qt::Key_Return);  // Enter chooses "Войти"
    });
    Start();
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
  }

  // The server is chosen in the dialog too: shown as the settings have it, used as changed.
  void theLogonDialogChoosesTheServer() {
    World->WriteSettings({{"ICQPort", "1"}}, false);
    const int tls = World->Server().TLSPort();
    WhenModal([tls](QWidget* Modal) {
      auto* logon = qobject_cast<TLogonForm*>(Modal);
      QVERIFY(logon);
      QCOMPARE(logon->Server(), QStringLiteral("127.0.0.1"));
      QCOMPARE(logon->Port(), 1);
      QVERIFY(!logon->TLS());
      logon->PortSpinEdit->setValue(tls);
      logon->TLSCheckBox->setChecked(true);
      logon->PassEdit->setText(QString::fromLatin1(TAppWorld::OwnPassword));
      logon->LogonButton->click();
    });
    Start();
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
    QVERIFY(Velt().Engine().UseTLS);
    QCOMPARE(Windows->OptionsForm->ICQPortSpinEdit->value(), tls);
    QVERIFY(Windows->OptionsForm->UseTLSCheckBox->isChecked());
  }

  void closingTheLogonDialogStopsReconnecting() {
    World->WriteSettings({{"StartStatus", "7"}, {"ReconnectInterval", "1"}}, false);
    Start();
    QVERIFY(!Velt().Engine().LoggedIn());
    QVERIFY(Velt().Reconnect()->Enabled());  // offline, waiting
    WhenModal([](QWidget* Modal) { QTest::keyClick(Modal, Qt::Key_Escape); });
    Velt().StatusSelector()->setCurrentIndex(2);
    emit Velt().StatusSelector()->activated(2);
    QVERIFY(!Velt().Engine().LoggedIn());
    QVERIFY(!Velt().Reconnect()->Enabled());
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 7);
  }

  // A refused password is not tried again: the reason stays on the status line and the logon
  // dialog comes back with the UIN filled in; the right password then signs on.
  void aRefusedPasswordBringsTheLogonDialogBack() {
    World->WriteSettings({{"ReconnectInterval", "1"}}, false);
    QStringList seen;  // what the dialog showed each time: UIN|password
    std::function<void(QWidget*)> answer = [&](QWidget* Modal) {
      auto* logon = qobject_cast<TLogonForm*>(Modal);
      QVERIFY(logon);
      seen << logon->UIN() + u'|' + logon->Password();
      const bool first = seen.size() == 1;
      logon->SetFields(
          QString::number(TAppWorld::OwnUIN),
          first ? QStringLiteral("wrong") : QString::fromLatin1(TAppWorld::OwnPassword));
      if (first) WhenModal(answer);
      logon->LogonButton->click();
    };
    WhenModal(answer);
    Start();
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), 3 * Wait);
    QCOMPARE(seen, (QStringList{QStringLiteral("100100|"), QStringLiteral("100100|")}));
    const QStringList history = Velt().StatusHistory();
    const auto refused = std::find_if(history.begin(), history.end(), [](const QString& L) {
      return L.contains(QStringLiteral("Неверный пароль"));
    });
    QVERIFY(refused != history.end());
    QVERIFY(!(refused + 1)->contains(QStringLiteral("Соединение разорвано")));
  }

  void withoutAutomaticLogonTheDialogIsShownEvenWithAPassword() {
    World->WriteSettings({{"UseAutoUIN", "false"}});
    bool asked = false;
    WhenModal([&asked](QWidget* Modal) {
      asked = true;
      qobject_cast<TLogonForm*>(Modal)->LogonButton->click();
    });
    Start();
    QVERIFY(asked);
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
  }

  // ---- Status, keep-alive, reconnection
  // ----------------------------------------------------------

  void statusSelectorChangesTheStatusAndSignsOff() {
    StartSignedOn();
    auto boris = World->SignOn(20001, "pw20001", 0);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("20001"), 0, Wait);
    const int rows = Velt().ListModel().Count();
    QComboBox* selector = Velt().StatusSelector();
    selector->setCurrentIndex(4);  // "Занят"
    emit selector->activated(4);
    QCOMPARE(Velt().Engine().Status() & 0xFFFF, Cardinal(17));
    QCOMPARE(selector->currentIndex(), 4);
    selector->setCurrentIndex(7);  // "Отключен"
    emit selector->activated(7);
    QVERIFY(!Velt().Engine().LoggedIn());
    QCOMPARE(Velt().windowTitle(), QStringLiteral("Zorvik ICQ - offline"));
    QCOMPARE(Velt().ApplicationTitle(), QStringLiteral("Zorvik ICQ"));
    QVERIFY(!Velt().Reconnect()->Enabled());
    QVERIFY(!Velt().KeepAlive()->Enabled());
    // The list stays in view, greyed, everyone offline.
    QCOMPARE(Velt().ListModel().Count(), rows);
    QVERIFY(!Velt().ListWidget()->isEnabled());
    for (int r = 0; r < rows; ++r)
      QCOMPARE(Velt().ContactStatus(Velt().ListModel().Row(r).UIN()), zv::app::OfflineStatus);
    QVERIFY(Velt().StatusHistory().last().endsWith(QStringLiteral("Вы отключились.")));
  }

  void birthdayFlagDoesNotHideTheStatus() {
    StartSignedOn({{"Birthday", "true"}, {"StartStatus", "2"}});
    QVERIFY(Velt().Engine().Status() & 0x00080000);
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 2);
  }

  void keepAliveFramesFollowTheInterval() {
    StartSignedOn({{"KeepAliveInterval", "1"}});
    QVERIFY(Velt().KeepAlive()->Enabled());
    Word before = Velt().Engine().FlapSeq();
    QTRY_VERIFY_WITH_TIMEOUT(Word(Velt().Engine().FlapSeq() - before) >= 2, Wait);
    Windows.reset();
    StartSignedOn({{"KeepAliveInterval", "0"}});
    QVERIFY(Velt().KeepAlive()->Enabled());
    QCOMPARE(Velt().KeepAlive()->Interval(), Cardinal(0));  // a period of 0 never fires
  }

  void reconnectsAfterTheServerComesBack() {
    StartSignedOn({{"ReconnectInterval", "1"}});
    Velt().StatusSelector()->setCurrentIndex(2);
    emit Velt().StatusSelector()->activated(2);  // away
    World->Server().Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().Engine().LoggedIn(), Wait);
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 7);
    QVERIFY(Velt().Reconnect()->Enabled());
    QCOMPARE(Velt().ListModel().Count(), 5);
    QVERIFY(!Velt().ListWidget()->isEnabled());
    // Each failed attempt doubles the wait before the next.
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Reconnect()->Interval() >= 2000, Wait);
    World->Server().Start();
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), 3 * Wait);
    // The session comes back with the status it had.
    QCOMPARE(Velt().Engine().Status() & 0xFFFF, Cardinal(1));
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ListModel().Count(), 5, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(Velt().ListWidget()->isEnabled(), Wait);
  }

  // A lost connection keeps the chat windows and what is being written in them: a send while
  // offline keeps the text, and once the server is back the same window sends it.
  void draftsSurviveAServerRestart() {
    StartSignedOn({{"ReconnectInterval", "1"}});
    Velt().SelectRow(RowOf("20001"));
    Velt().OpenChatAction->trigger();
    QPointer<TChatForm> chat = Velt().FindChatWindow("20001");
    QVERIFY(chat);
    chat->OutMessMemo->setPlainText(QStringLiteral("черновик"));
    World->Server().Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().Engine().LoggedIn(), Wait);
    QVERIFY(chat && chat->isVisible());
    chat->SendAction->trigger();
    QCOMPARE(chat->OutMessMemo->toPlainText(), QStringLiteral("черновик"));
    QVERIFY(Velt().StatusHistory().last().contains(QStringLiteral("Нет соединения")));
    World->Server().Start();
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), 3 * Wait);
    QCOMPARE(Velt().FindChatWindow("20001"), chat.data());
    auto boris = World->SignOn(20001, "pw20001", 0);
    QStringList got;
    boris->OnMessageRecv = [&](TObject*, const std::string& M, const std::string&) {
      got << TVeltForm::FromEngine(M);
    };
    chat->SendAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(got, QStringList{QStringLiteral("черновик")}, Wait);
    QVERIFY(chat->OutMessMemo->toPlainText().isEmpty());
    // Later tests read Boris's history from its start.
    const QString history = chat->HistoryFilePath();
    Windows.reset();
    QFile::remove(history);
  }

  // The status history keeps its newest 10,000 lines, in memory and on screen.
  void theStatusHistoryKeepsItsNewestLines() {
    World->WriteSettings({{"StartStatus", "7"}});  // offline: nothing but these lines
    Start();
    for (int i = 0; i < MaxStatusHistoryLines + 5; ++i) Velt().StatusMessage(QString::number(i));
    QCOMPARE(Velt().StatusHistory().size(), qsizetype(MaxStatusHistoryLines));
    QVERIFY(Velt().StatusHistory().last().endsWith(QString::number(MaxStatusHistoryLines + 4)));
  }

  // ---- The list view
  // ------------------------------------------------------------------------------

  void listViewShowsColumnsRowsAndMarks() {
    StartSignedOn();
    auto* tree = Velt().findChild<QTreeView*>("ContactsReportView");
    QVERIFY(tree);
    const QStringList captions = {"Статус/Ник", "UIN",         "Группа",      "Мобильный",
                                  "Порт",       "Internal IP", "External IP", "Protocol Version",
                                  "Attr"};
    for (int c = 0; c < captions.size(); ++c)
      QCOMPARE(Velt().ListModel().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
               captions[c]);
    QCOMPARE(tree->header()->sectionSize(0), 102);
    QCOMPARE(tree->header()->sectionSize(1), 68);
    // One row per buddy, a list-entry row for the ignore-only UIN; a visible buddy has no second.
    QCOMPARE(Column(RowOf("3001"), 0), QStringLiteral("alice"));
    QCOMPARE(Column(RowOf("3001"), 8), QStringLiteral("-V-"));
    QCOMPARE(Column(RowOf("4444"), 0), QStringLiteral("*List entry"));
    QCOMPARE(Column(RowOf("4444"), 8), QStringLiteral("--I"));
    // A list entry's caption is no nick: it cannot be edited into a buddy.
    QModelIndex entry = Velt().ListModel().index(RowOf("4444"), 0);
    QVERIFY(!(Velt().ListModel().flags(entry) & Qt::ItemIsEditable));
    QVERIFY(!Velt().ListModel().setData(entry, "bogus", Qt::EditRole));
    QVERIFY(Velt().ListModel().flags(Velt().ListModel().index(RowOf("3001"), 0)) &
            Qt::ItemIsEditable);
    QCOMPARE(Velt().PendingChanges(), 0);
    QCOMPARE(Column(RowOf("20001"), 3), QStringLiteral("79123456789"));
    QCOMPARE(Velt().ListModel().index(RowOf("20001"), 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("20001 [Общие]"));
  }

  void sortOrdersKeepIndexEqualToTheRow() {
    StartSignedOn();
    struct TCase {
      const char* Name;
      std::function<void()> Choose;
      QStringList Order;
    };
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("1000"), 0, Wait);
    auto alice = World->SignOn(3001, "pw3001", 0x0001);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactStatus("3001"), 1, Wait);
    std::vector<TCase> cases = {
        // Text order of the UIN column: "1000" < "20001" < "3001" < "4444" < "999".
        {"column UIN",
         [this] { Velt().ContactsListViewColumnClick(1); },
         {"1000", "20001", "3001", "4444", "999"}},
        // Captions in code-page byte order: Latin before Cyrillic, capitals first, list rows last.
        {"caption",
         [this] { Velt().TextSortCheckAction->trigger(); },
         {"999", "3001", "20001", "1000", "4444"}},
        // Status as a number: online 0, away 1, then offline (4096) in their previous order.
        {"status",
         [this] { Velt().StatusSortCheckAction->trigger(); },
         {"1000", "3001", "999", "20001", "4444"}},
    };
    for (const auto& c : cases) {
      c.Choose();
      QCOMPARE(UINsInOrder(), c.Order);
      for (int r = 0; r < Velt().ListModel().Count(); ++r)
        QCOMPARE(Velt().ContactField(Velt().ListModel().Row(r).UIN(), "Index"), QString::number(r));
    }
    QVERIFY(Velt().ColumnSortCheckAction->isChecked() == false);
    Velt().ContactsListViewColumnClick(0);  // the first column is the caption mode
    QCOMPARE(Velt().SortOrder(), -1);
    QVERIFY(Velt().TextSortCheckAction->isChecked());
    Velt().ContactsListViewColumnClick(3);
    QCOMPARE(Velt().SortOrder(), 2);
    QVERIFY(Velt().ColumnSortCheckAction->isChecked());
    Velt().NoSortCheckAction->trigger();
    QCOMPARE(Velt().SortOrder(), -3);
  }

  void viewStylesSwitchTheView() {
    StartSignedOn();
    auto* stack = Velt().findChild<QStackedWidget*>("ContactsListView");
    auto* icons = Velt().findChild<QListView*>("ContactsIconsView");
    struct TCase {
      QAction* Action;
      TViewStyle Style;
      QListView::ViewMode Mode;
      QListView::Flow Flow;
    };
    const TCase cases[] = {
        {Velt().vsIconsCheckAction, vsIcon, QListView::IconMode, QListView::LeftToRight},
        {Velt().vsSmallIconsCheckAction, vsSmallIcon, QListView::ListMode, QListView::LeftToRight},
        {Velt().vsListCheckAction, vsList, QListView::ListMode, QListView::TopToBottom},
    };
    for (const auto& c : cases) {
      c.Action->trigger();
      QCOMPARE(Velt().ViewStyle(), c.Style);
      QCOMPARE(stack->currentWidget(), static_cast<QWidget*>(icons));
      QCOMPARE(icons->viewMode(), c.Mode);
      QCOMPARE(icons->flow(), c.Flow);
      QCOMPARE(icons->model()->rowCount(), 5);
    }
    Velt().vsReportCheckAction->trigger();
    QCOMPARE(Velt().ViewStyle(), vsReport);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("ContactsReportView"));
  }

  void listTogglesAndRemovalAskFirst() {
    StartSignedOn();
    Velt().SelectRow(RowOf("20001"));
    QCOMPARE(Velt().SelectedUIN(), QStringLiteral("20001"));
    Velt().UpdateActions();
    QVERIFY(!Velt().CheckInvisibleListAction->isChecked());
    Velt().CheckInvisibleListAction->trigger();
    QString id = Velt().ContactField("20001", "InvisibleId");
    QVERIFY(!id.isEmpty());
    QCOMPARE(Column(RowOf("20001"), 8), QStringLiteral("I--"));
    QVERIFY(Velt().Engine().InvisibleList.IndexOf("20001") >= 0);
    Velt().UpdateActions();
    QVERIFY(Velt().CheckInvisibleListAction->isChecked());
    Velt().CheckInvisibleListAction->trigger();
    QVERIFY(Velt().ContactField("20001", "InvisibleId").isEmpty());
    QCOMPARE(Column(RowOf("20001"), 8), QStringLiteral("---"));
    // Answered by the server without a reload: both changes were counted.
    QTRY_COMPARE_WITH_TIMEOUT(Velt().PendingChanges(), 0, Wait);
    Answer = QMessageBox::No;
    Velt().RemoveContactAction->trigger();
    QCOMPARE(Boxes.last(), QStringLiteral("ZV - удаление контакта|А вы уверены, что хотите "
                                          "удалить 20001 из контактов?!"));
    QCOMPARE(Velt().ContactField("20001", "UIN"), QStringLiteral("20001"));
  }

  void renameInPlaceReplacesTheBuddyOnTheServer() {
    StartSignedOn();
    int row = RowOf("3001");
    QVERIFY(Velt().ListModel().setData(Velt().ListModel().index(row, 0), "Алиса", Qt::EditRole));
    QCOMPARE(Velt().ContactField("3001", "Nick"), QStringLiteral("Алиса"));
    QCOMPARE(Column(RowOf("3001"), 0), QStringLiteral("Алиса"));
    QCOMPARE(Velt().PendingChanges(), 2);
    // Both changes are answered without a reload; a reload then brings the new nick back.
    QTRY_COMPARE_WITH_TIMEOUT(Velt().PendingChanges(), 0, Wait);
    auto reloaded = Reload();
    QVERIFY(Velt().StatusHistory().last().endsWith(QStringLiteral("Загрузка контактов...")));
    QTRY_VERIFY_WITH_TIMEOUT(reloaded(), Wait);
    // Diagnostics stay in the history, out of the status line.
    QVERIFY(!Velt().statusBar()->currentMessage().startsWith(QStringLiteral("beta:")));
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ListModel().Count(), 5, Wait);
    QCOMPARE(Column(RowOf("3001"), 0), QStringLiteral("Алиса"));
    QCOMPARE(Velt().ContactField("3001", "Nick"), QStringLiteral("Алиса"));
    // Put the list back for the other cases.
    World->SetList({{1, "Общие"}, {2, "Работа"}}, Contacts);
  }

  // A nick in any script survives a reload of the server-stored list, and a message in any
  // script reaches the chat and its file whole.
  void namesAndTextsInAnyScriptSurviveTheServerAndTheHistory() {
    StartSignedOn({{"Popups", "false"}});
    const QString nick = QStringLiteral("Ελένη 日本 😀");
    QVERIFY(
        Velt().ListModel().setData(Velt().ListModel().index(RowOf("3001"), 0), nick, Qt::EditRole));
    QTRY_COMPARE_WITH_TIMEOUT(Velt().PendingChanges(), 0, Wait);
    auto reloaded = Reload();
    QTRY_VERIFY_WITH_TIMEOUT(reloaded(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ListModel().Count(), 5, Wait);
    QCOMPARE(Velt().ContactField("3001", "Nick"), nick);
    QCOMPARE(Column(RowOf("3001"), 0), nick);

    auto alice = World->SignOn(3001, "pw3001", 0);
    const QString text = QStringLiteral("Καλημέρα! 日本語 😀👍 Привет");
    alice->SendMessage(TAppWorld::OwnUIN, TVeltForm::ToEngine(text));
    QTRY_VERIFY_WITH_TIMEOUT(Velt().FindChatWindow("3001"), Wait);
    TChatForm* chat = Velt().FindChatWindow("3001");
    QTRY_VERIFY_WITH_TIMEOUT(!chat->HistoryLines().isEmpty() &&
                                 chat->HistoryLines().last().endsWith("<" + nick + "> " + text),
                             Wait);
    QFile file(chat->HistoryFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(text));
    World->SetList({{1, "Общие"}, {2, "Работа"}}, Contacts);
  }

  // Over TLS: the self-signed certificate is taken on first use, its fingerprint shown and kept
  // in the settings file and in the options window's list, and asked for from then on.
  void signsOnOverTLSAndKeepsTheFingerprint() {
    StartSignedOn({{"UseTLS", "true"}, {"ICQPort", QString::number(World->Server().TLSPort())}});
    const QString fingerprint = QString::fromStdString(FileFingerprint(World->TLSCertFile()));
    const QString server =
        QStringLiteral("127.0.0.1:") + QString::number(World->Server().TLSPort());
    QVERIFY(std::any_of(
        Velt().StatusHistory().begin(), Velt().StatusHistory().end(), [&](const QString& L) {
          return L.contains(server) && L.endsWith(QStringLiteral("SHA-256: ") + fingerprint);
        }));
    QSettings settings(World->SettingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Velt/TLSPins")).toString(),
             server + u'=' + fingerprint);
    QCOMPARE(Velt().Engine().TLSPins.Values(server.toStdString()), fingerprint.toStdString());
  }

  void everyCommandIsEnabledByItsCondition() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    struct TCase {
      const char* Name;
      bool Offline, OnlineNoRow, OnlineRow;
    };
    const TCase cases[] = {
        {"EditContactAction", false, false, true},
        {"RemoveContactAction", false, false, true},
        {"AddListItemAction", false, true, true},
        {"AddContactAction", false, true, true},
        {"PendingAuthAction", false, false, false},
        {"CheckInvisibleListAction", false, false, true},
        {"CheckVisibleListAction", false, false, true},
        {"CheckIgnoreListAction", false, false, true},
        {"NoSortCheckAction", true, true, true},
        {"StatusSortCheckAction", true, true, true},
        {"TextSortCheckAction", true, true, true},
        {"ColumnSortCheckAction", true, true, true},
        {"AuthRequiredAction", false, true, true},
        {"WebAwareAction", false, true, true},
        {"ReloadContactsAction", false, true, true},
        {"ChangePasswordAction", false, true, true},
        {"OpenChatAction", false, false, true},
        {"OpenSMSChatAction", false, true, true},
        {"OpenUINInfoAction", false, false, true},
        {"OpenHistoryAction", true, true, true},  // the files are there offline too
        {"OpenDirectAction", false, false, true},
        {"OpenGroupsEditorAction", false, true, true},
        {"OpenSelfInfoEditorAction", false, true, true},
        {"OpenSearchAction", false, true, true},
        {"PacketDumpsAction", true, true, true},
        {"PopupsCheckAction", true, true, true},
        {"ChatsInTaskbarCheckAction", true, true, true},
        {"FlashCheckAction", true, true, true},
        {"AutoUINCheckAction", true, true, true},
        {"SaveOptionsOnExitCheckAction", true, true, true},
        {"EditOptionsAction", true, true, true},
        {"SaveOptionsAction", true, true, true},
        {"LoadOptionsAction", true, true, true},
        {"vsIconsCheckAction", true, true, true},
        {"vsListCheckAction", true, true, true},
        {"vsReportCheckAction", true, true, true},
        {"vsSmallIconsCheckAction", true, true, true},
    };
    QCOMPARE(int(Velt().Actions().size()), int(std::size(cases)));
    auto check = [&](int Which) {
      Velt().UpdateActions();
      for (const auto& c : cases) {
        QAction* a = Velt().ActionByName(QString::fromLatin1(c.Name));
        QVERIFY2(a, c.Name);
        bool want = Which == 0 ? c.Offline : Which == 1 ? c.OnlineNoRow : c.OnlineRow;
        QVERIFY2(a->isEnabled() == want, c.Name);
      }
    };
    check(0);
    Velt().StatusSelector()->setCurrentIndex(0);
    emit Velt().StatusSelector()->activated(0);
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ListModel().Count(), 5, Wait);
    check(1);
    Velt().SelectRow(0);
    check(2);
  }

  // ---- Conversations
  // -------------------------------------------------------------------------------

  // A message that arrives is in its chat window and in the history file before anything else
  // can happen; an offline one too, marked so; an ignored contact's is dropped.
  void receivedMessagesReachTheChatAndItsFileAtOnce() {
    // A session before: its list names the contacts of what arrives before this one's list.
    StartSignedOn();
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "Nick"), QStringLiteral("Борис"), Wait);
    Windows.reset();
    {
      auto boris = World->SignOn(20001, "pw20001", 0);
      boris->SendMessage(TAppWorld::OwnUIN, TVeltForm::ToEngine("пока тебя не было"));
      QTest::qWait(200);  // stored by the server for the next sign-on (nothing to wait on)
    }
    StartSignedOn({{"MaxLogLines", "50"}, {"Popups", "false"}});
    QTRY_VERIFY_WITH_TIMEOUT(Velt().FindChatWindow("20001"), Wait);
    TChatForm* chat = Velt().FindChatWindow("20001");
    QTRY_VERIFY_WITH_TIMEOUT(chat->HistoryLines().size() >= 2, Wait);
    QVERIFY(chat->HistoryLines()[0].startsWith("Session start time: "));
    // Its time is when it was sent, as the server keeps it: to the minute.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[Offline\\] \\[(.* )?\\d{1,2}:\\d{2}:00\\b"))
                 .match(chat->HistoryLines()[1])
                 .hasMatch(),
             qPrintable(chat->HistoryLines()[1]));
    // Offline messages come before the list: the contact is named as the last list knew it.
    QVERIFY2(chat->HistoryLines()[1].endsWith("] <Борис> пока тебя не было"),
             qPrintable(chat->HistoryLines()[1]));
    QVERIFY2(chat->windowTitle().contains(QStringLiteral("Борис")),
             qPrintable(chat->windowTitle()));
    // ... nor is the row there to be marked: the mark waits for the list.
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "ChatStatus"), QStringLiteral("5"),
                              Wait);

    auto boris = World->SignOn(20001, "pw20001", 0);
    boris->SendMessage(TAppWorld::OwnUIN, TVeltForm::ToEngine("<b>не</b> разметка & <i>"));
    QTRY_COMPARE_WITH_TIMEOUT(chat->HistoryLines().size(), 3, Wait);
    // Shown as the text it is, never as markup.
    QVERIFY(chat->HistoryMemo->toPlainText().endsWith("<Борис> <b>не</b> разметка & <i>"));
    QFile file(chat->HistoryFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts),
             chat->HistoryLines());
    QCOMPARE(Velt().ContactField("20001", "ChatStatus"), QStringLiteral("1"));
    // A URL: its address, a blank, its description.
    boris->SendURL(TAppWorld::OwnUIN, "http://example.org/", TVeltForm::ToEngine("пример"));
    QTRY_VERIFY_WITH_TIMEOUT(
        chat->HistoryLines().last().endsWith("[URL] <Борис> http://example.org/ пример"), Wait);
    // Its address is a link, opened by a click on it and by nothing else.
    QList<QUrl> opened;
    chat->OpenLink = [&](const QUrl& Url) { opened << Url; };
    chat->show();
    QVERIFY(QTest::qWaitForWindowExposed(chat));
    QTextBlock urlLine = chat->HistoryMemo->document()->lastBlock();
    auto pointAt = [&](int Column) {
      QTextCursor c(urlLine);
      c.setPosition(urlLine.position() + Column);
      return chat->HistoryMemo->cursorRect(c).center() + QPoint(3, 0);
    };
    int at = static_cast<int>(urlLine.text().indexOf("http://"));
    QCOMPARE(chat->HistoryMemo->anchorAt(pointAt(at + 3)), QStringLiteral("http://example.org/"));
    QTest::mouseClick(chat->HistoryMemo->viewport(), Qt::LeftButton, {}, pointAt(2));
    QVERIFY(opened.isEmpty());
    QTest::mouseClick(chat->HistoryMemo->viewport(), Qt::LeftButton, {}, pointAt(at + 3));
    QCOMPARE(opened, QList<QUrl>{QUrl("http://example.org/")});
    // The next line is plain again, even after an address that ends its line.
    boris->SendMessage(TAppWorld::OwnUIN, "see https://example.org/a?b=1, then");
    QTRY_VERIFY_WITH_TIMEOUT(chat->HistoryLines().last().endsWith("then"), Wait);
    boris->SendMessage(TAppWorld::OwnUIN, "plain");
    QTRY_VERIFY_WITH_TIMEOUT(chat->HistoryLines().last().endsWith("plain"), Wait);
    QTextBlock plain = chat->HistoryMemo->document()->lastBlock();
    for (auto it = plain.begin(); !it.atEnd(); ++it)
      QVERIFY(!it.fragment().charFormat().isAnchor());
    QStringList hrefs;
    for (auto it = plain.previous().begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) hrefs << it.fragment().charFormat().anchorHref();
    QCOMPARE(hrefs, QStringList{"https://example.org/a?b=1"});
    chat->hide();
    // An ignored contact's message opens nothing and marks nothing.
    Velt().ICQClientMessageRecv("spam", "4444");
    QVERIFY(!Velt().ChatWindowExists("4444"));
  }

  // Each kind of event from a member, a stranger and an ignored contact: the mark on the list,
  // the chat window's last line, the status line.
  void everyEventReachesItsWindowAndMark() {
    StartSignedOn({{"MaxLogLines", "50"}});
    auto boris = World->SignOn(20001, "pw20001", 0);
    auto tim = World->SignOn(7007, "pw7007", 0);
    boris->OnAuthRequest = [](TObject*, const std::string&, std::string& Reason, bool& Grant) {
      Grant = Reason == TVeltForm::ToEngine("можно?");
      Reason = TVeltForm::ToEngine("нельзя");
    };
    const Cardinal me = TAppWorld::OwnUIN;
    auto contacts = [] {
      TStringList list;
      list.Add(TVeltForm::ToEngine("5=Ева"));
      list.Add("6=");
      return list;
    };
    struct TCase {
      const char* Name;
      std::function<void()> Send;
      QString UIN;
      QString Mark;    // the ChatStatus field afterwards ("" for none)
      QString Line;    // the end of the chat's last line ("" for no chat window)
      QString Status;  // the end of the status history ("" for anything)
    } cases[] = {
        {"message", [&] { boris->SendMessage(me, TVeltForm::ToEngine("привет")); }, "20001", "1",
         "] <Борис> привет", ""},
        {"URL", [&] { boris->SendURL(me, "http://x.org/", TVeltForm::ToEngine("сайт")); }, "20001",
         "3", "] [URL] <Борис> http://x.org/ сайт", ""},
        {"contacts request",
         [&] { boris->RequestContacts(me, TVeltForm::ToEngine("дай список"), 1); }, "20001", "7",
         "] [CR] <Борис> дай список", ""},
        {"contacts", [&] { boris->SendContacts(me, contacts(), 2); }, "20001", "8",
         "] [Contacts] <Борис> 5=Ева 6=6", "20001 прислал контакты"},
        {"authorization refused",
         [&] { Velt().Engine().SendAuthRequest(20001, TVeltForm::ToEngine("пусти")); }, "20001",
         "4", "] [Auth] <Борис> Отказ: нельзя", ""},
        {"authorization granted",
         [&] { Velt().Engine().SendAuthRequest(20001, TVeltForm::ToEngine("можно?")); }, "20001",
         "4", "] [Auth] <Борис> Вы были авторизованы", ""},
        {"stranger's message", [&] { tim->SendMessage(me, "hi there"); }, "7007", "",
         "] <7007> hi there", ""},
        // The server keeps an ignored contact's messages away: the handlers are called here.
        {"ignored message", [&] { Velt().Engine().OnMessageRecv(nullptr, "buy", "4444"); }, "4444",
         "", "", ""},
        {"ignored contacts",
         [&] { Velt().Engine().OnContactListRecv(nullptr, "4444", contacts()); }, "4444", "", "",
         "Игнорируемый 4444 прислал контакты"},
    };
    Velt().PopupsCheckAction->setChecked(false);  // marks stay until a window is activated
    for (const auto& c : cases) {
      qsizetype before = Velt().StatusHistory().size();
      TChatForm* chat = Velt().FindChatWindow(c.UIN);
      qsizetype lines = chat ? chat->HistoryLines().size() : 0;
      c.Send();
      if (!c.Line.isEmpty()) {
        QTRY_VERIFY2_WITH_TIMEOUT(Velt().FindChatWindow(c.UIN) &&
                                      Velt().FindChatWindow(c.UIN)->HistoryLines().size() > lines,
                                  c.Name, Wait);
        chat = Velt().FindChatWindow(c.UIN);
        QVERIFY2(chat->HistoryLines().last().endsWith(c.Line),
                 qPrintable(chat->HistoryLines().last()));
        QVERIFY2(!chat->isVisible(), c.Name);
      }
      if (!c.Status.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(Velt().StatusHistory().last().endsWith(c.Status), c.Name, Wait);
      QCOMPARE(Velt().ContactField(c.UIN, "ChatStatus"), c.Mark);
      if (c.Line.isEmpty() && c.Status.isEmpty()) {
        // Nothing is to happen: a message sent after it by a member arrives first.
        boris->SendMessage(me, "marker");
        QTRY_VERIFY_WITH_TIMEOUT(
            Velt().FindChatWindow("20001")->HistoryLines().last().endsWith("marker"), Wait);
        QVERIFY2(!Velt().ChatWindowExists(c.UIN), c.Name);
        QCOMPARE(Velt().StatusHistory().size(), before);
      }
      Velt().SetChatStatus("20001", 0);
    }
    // The authorization was written down.
    QCOMPARE(Velt().ContactField("20001", "Authorization"), QStringLiteral("got"));
    // The mark stays while the window is hidden and goes when it is activated.
    boris->SendMessage(me, "ещё");
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "ChatStatus"), QStringLiteral("1"),
                              Wait);
    int row = RowOf("20001");
    QVariant marked = Velt().ListModel().index(row, 0).data(Qt::DecorationRole);
    TChatForm* chat = Velt().FindChatWindow("20001");
    chat->show();
    chat->activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "ChatStatus"), QStringLiteral("0"),
                              Wait);
    QVERIFY(Velt().ListModel().index(row, 0).data(Qt::DecorationRole) != marked);
    // With pop-ups on, a message brings its window up.
    chat->close();
    QVERIFY(!chat->isVisible());
    Velt().PopupsCheckAction->setChecked(true);
    boris->SendMessage(me, "и ещё");
    QTRY_VERIFY_WITH_TIMEOUT(chat->isVisible(), Wait);
  }

  // The server forgets an offline message once the application acknowledges it: by then it is
  // in the history file, so even a kill at that moment loses nothing.
  void offlineMessagesOutliveAKillRightAfterTheAcknowledgement() {
    {
      auto boris = World->SignOn(20001, "pw20001", 0);
      boris->SendMessage(TAppWorld::OwnUIN, TVeltForm::ToEngine("сохрани меня"));
      QTRY_COMPARE_WITH_TIMEOUT(World->OfflineWaiting(TAppWorld::OwnUIN), std::size_t{1}, Wait);
    }
    QString home = World->Home() + QStringLiteral("/killed");
    World->WriteSettings({{"VeltHomeDir", home}});
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(ZV_APP_PATH), {});  // the test's environment: offscreen, its folders
    QVERIFY(app.waitForStarted(Wait));
    QDeadlineTimer deadline(Wait);
    while (World->OfflineWaiting(TAppWorld::OwnUIN) != 0 && !deadline.hasExpired() &&
           app.state() == QProcess::Running)
      QThread::msleep(1);  // polled as fast as the store answers: the kill follows at once
    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    QVERIFY(app.waitForFinished(Wait));
    QCOMPARE(World->OfflineWaiting(TAppWorld::OwnUIN), std::size_t{0});
    QFile history(home + QStringLiteral("/100100/20001.txt.log"));
    QVERIFY(history.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(history.readAll());
    QVERIFY2(text.contains(QStringLiteral("] <20001> сохрани меня\n")), qPrintable(text));
  }

  // Both ways: the contact hears our typing from the chat's input (and its end when the message
  // goes); its typing marks its row and its chat, until it stops or falls silent.
  void typingIsToldBothWays() {
    StartSignedOn();
    auto boris = World->SignOn(20001, "pw20001", 0);
    QStringList heard;
    boris->OnTyping = [&](TObject*, const std::string&, Word State) {
      heard << QString::number(State);
    };
    Velt().SelectRow(RowOf("20001"));
    Velt().OpenChatAction->trigger();
    TChatForm* chat = Velt().FindChatWindow("20001");
    QVERIFY(chat);
    QTest::keyClicks(chat->OutMessMemo, QStringLiteral("hi"));
    QTRY_COMPARE_WITH_TIMEOUT(heard, QStringList({"2"}), Wait);
    chat->Send();
    QTRY_COMPARE_WITH_TIMEOUT(heard, QStringList({"2", "0"}), Wait);

    const int row = RowOf("20001");
    auto image = [&] {
      return Velt().ContactsListViewGetImageIndex(Velt().ListModel().Row(RowOf("20001")));
    };
    QVERIFY(row >= 0);
    boris->SendTyping(TAppWorld::OwnUIN, TYPING_BEGUN);
    QTRY_COMPARE_WITH_TIMEOUT(image(), int(imgTyping), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(chat->PeerIsTyping(), Wait);
    QCOMPARE(chat->TypingLabel->text(), QStringLiteral("печатает…"));
    boris->SendTyping(TAppWorld::OwnUIN, TYPING_STOPPED);
    QTRY_COMPARE_WITH_TIMEOUT(image(), int(imgOnline), Wait);
    QVERIFY(!chat->PeerIsTyping());
    // One that falls silent loses the mark by itself.
    boris->SendTyping(TAppWorld::OwnUIN, TYPING_BEGUN);
    QTRY_COMPARE_WITH_TIMEOUT(image(), int(imgTyping), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(image(), int(imgOnline), 15000);
    QVERIFY(!chat->PeerIsTyping());
  }

  // A contact's note under its nick and in its tip with its idle time; our own note reaches it.
  void statusNotesAndIdleTimesAreShown() {
    StartSignedOn();
    auto boris = World->SignOn(20001, "pw20001", 0);
    std::string note;
    boris->OnPresenceExtra = [&](TObject*, const std::string& UIN, const std::string& N, Word) {
      if (UIN == std::to_string(TAppWorld::OwnUIN)) note = N;
    };
    boris->SetStatusNote("в отпуске");
    boris->SetIdleTime(15 * 60);
    auto display = [&] { return Column(RowOf("20001"), 0); };
    QTRY_COMPARE_WITH_TIMEOUT(display(), QStringLiteral("Борис\nв отпуске"), Wait);
    const QString tip =
        Velt().ListModel().index(RowOf("20001"), 0).data(Qt::ToolTipRole).toString();
    QVERIFY2(tip.endsWith(QStringLiteral("\nв отпуске\nБездействует 15 мин")), qPrintable(tip));
    boris->SetIdleTime(0);
    boris->SetStatusNote("");
    QTRY_COMPARE_WITH_TIMEOUT(display(), QStringLiteral("Борис"), Wait);

    // Ours, from the selector's last item: the list stays on the status.
    Velt().StatusSelector()->setCurrentIndex(Velt().StatusSelector()->count() - 1);
    emit Velt().StatusSelector()->activated(Velt().StatusSelector()->count() - 1);
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 0);
    auto* dialog = Velt().findChild<QInputDialog*>(QStringLiteral("StatusNoteDialog"));
    QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());
    dialog->setTextValue(QStringLiteral("на связи  до вечера"));
    dialog->accept();
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(note), QStringLiteral("на связи до вечера"),
                              Wait);
    QCOMPARE(Velt().Settings().StatusNote, QStringLiteral("на связи до вечера"));
  }

  // No input: idle published, then away, then not available; input brings the status back.
  // Busy stays busy.
  void idleTimeMakesTheStatusAwayAndBack() {
    StartSignedOn({{"AutoAwayMinutes", "5"}, {"AutoNAMinutes", "20"}});
    auto boris = World->SignOn(20001, "pw20001", 0);
    Cardinal seen = 0;
    Word idle = 0;
    boris->OnStatusChange = [&](TObject*, const std::string&, Cardinal S) { seen = S & 0xFFFF; };
    boris->OnPresenceExtra = [&](TObject*, const std::string&, const std::string&, Word I) {
      idle = I;
    };
    qint64 idleMs = 0;
    Velt().Idle()->SetSource([&] { return idleMs; });
    const struct {
      qint64 Minutes;
      Cardinal Status;
      Word Idle;
    } steps[] = {{1, S_ONLINE, 0}, {6, S_AWAY, 6},   {12, S_AWAY, 6},
                 {21, S_NA, 21},   {0, S_ONLINE, 0}, {11, S_AWAY, 11}};
    for (const auto& step : steps) {
      idleMs = step.Minutes * 60000;
      Velt().Idle()->Check();
      QTRY_COMPARE_WITH_TIMEOUT(Velt().Engine().Status() & 0xFFFF, step.Status, Wait);
      QTRY_COMPARE_WITH_TIMEOUT(seen, step.Status, Wait);
      QTRY_COMPARE_WITH_TIMEOUT(idle, step.Idle, Wait);
    }
    // Busy by choice: no input changes nothing but the idle time.
    idleMs = 0;
    Velt().Idle()->Check();
    Velt().Engine().SetStatus(S_OCCUPIED);
    idleMs = 30 * 60000;
    Velt().Idle()->Check();
    QTRY_COMPARE_WITH_TIMEOUT(idle, Word{30}, Wait);
    QCOMPARE(Velt().Engine().Status() & 0xFFFF, Cardinal{S_OCCUPIED});
  }

  // Misspelt words underlined in the chat and SMS inputs, suggestions that replace them, and the
  // switch in the options.
  void spellingMarksWordsAndSuggests() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    TSpeller& speller = TSpeller::Instance();
    QVERIFY2(speller.Languages().contains("ru_RU") && speller.Languages().contains("en_US"),
             qPrintable(speller.Languages().join(u' ')));
    const struct {
      const char* Word;
      bool Right;
    } words[] = {{"привет", true}, {"превет", false}, {"hello", true},
                 {"helo", false},  {"из-за", true},   {"don't", true}};
    for (const auto& w : words)
      QVERIFY2(speller.Check(QString::fromUtf8(w.Word)) == w.Right, w.Word);

    auto underlined = [](QPlainTextEdit* Edit) {
      QStringList out;
      for (QTextBlock b = Edit->document()->firstBlock(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
          if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
            out << b.text().mid(r.start, r.length);
      return out;
    };
    TChatForm* chat = Velt().ChatWindowFor("20001");
    QVERIFY(chat);
    chat->OutMessMemo->setPlainText(QStringLiteral("Привет, превет medved 42!"));
    QCOMPARE(underlined(chat->OutMessMemo), QStringList({"превет", "medved"}));
    QTextCursor at(chat->OutMessMemo->document());
    at.setPosition(10);  // inside the second word
    std::unique_ptr<QMenu> menu(SpellingMenu(chat->OutMessMemo, at));
    QAction* fix = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("привет")) fix = a;
    QVERIFY(fix);
    fix->trigger();
    QCOMPARE(chat->OutMessMemo->toPlainText(), QStringLiteral("Привет, привет medved 42!"));
    QCOMPARE(underlined(chat->OutMessMemo), QStringList({"medved"}));

    // Off in the options: no underline, no suggestions, in the chat and in the SMS window.
    TSettings off = Velt().CurrentSettings();
    off.SpellCheck = false;
    Velt().ApplySettings(off);
    QCOMPARE(underlined(chat->OutMessMemo), QStringList());
    menu.reset(SpellingMenu(chat->OutMessMemo, at));
    for (QAction* a : menu->actions()) QVERIFY(a->text() != QStringLiteral("medvedev"));
    Velt().SMSWindow()->SMSMemo->setPlainText(QStringLiteral("превет"));
    QCOMPARE(underlined(Velt().SMSWindow()->SMSMemo), QStringList());
    off.SpellCheck = true;
    Velt().ApplySettings(off);
    QCOMPARE(underlined(Velt().SMSWindow()->SMSMemo), QStringList({"превет"}));
  }

  // Ctrl+H on a contact: its conversation by day; a search over all of them opens a result at
  // its line.
  void theHistoryWindowListsDaysAndOpensSearchResults() {
    StartSignedOn();
    {
      QFile f(Velt().Settings().SessionDir + QStringLiteral("/20001.txt.log"));
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QStringLiteral("Session start time: 16.12.2026 10:00:00.\n[10:00:01] <Борис> "
                             "про дачу потом\nSession start time: 17.12.2026 11:00:00.\n"
                             "[11:00:02] <Me> привет\n[11:00:03] <Борис> дача готова\n")
                  .toUtf8());
    }
    Velt().SelectRow(RowOf("20001"));
    QTest::keySequence(&Velt(), QKeySequence(Qt::CTRL | Qt::Key_H));
    auto* history = Velt().findChild<THistoryForm*>();
    QVERIFY(history && history->isVisible());
    QCOMPARE(history->ContactComboBox->currentData().toString(), QStringLiteral("20001"));
    QCOMPARE(history->DaysList->count(), 2);
    QCOMPARE(history->DayMemo->toPlainText(),
             QStringLiteral("Session start time: 17.12.2026 11:00:00.\n[11:00:02] <Me> привет\n"
                            "[11:00:03] <Борис> дача готова"));
    history->ContactComboBox->setCurrentIndex(0);  // all contacts
    history->WordsEdit->setText(QStringLiteral("дач"));
    history->Search();
    QTRY_VERIFY_WITH_TIMEOUT(!history->Searching(), Wait);
    QCOMPARE(history->Hits().size(), size_t(2));
    QCOMPARE(history->ResultsList->count(), 2);
    history->OpenHit(1);  // the older one
    QCOMPARE(history->DaysList->currentRow(), 0);
    QCOMPARE(history->DayMemo->textCursor().selectedText(),
             QStringLiteral("[10:00:01] <Борис> про дачу потом"));
  }

  void theChatSendsEachKindAndLogsIt() {
    StartSignedOn();
    auto boris = World->SignOn(20001, "pw20001", 0);
    QStringList got;
    boris->OnMessageRecv = [&](TObject*, const std::string& M, const std::string&) {
      got << "msg " + TVeltForm::FromEngine(M);
    };
    boris->OnURLRecv = [&](TObject*, const std::string& D, const std::string& U,
                           const std::string&) {
      got << "url " + TVeltForm::FromEngine(U) + "|" + TVeltForm::FromEngine(D);
    };
    boris->OnContactListRequest = [&](TObject*, const std::string&, const std::string& R) {
      got << "cr " + TVeltForm::FromEngine(R);
    };
    boris->OnContactListRecv = [&](TObject*, const std::string&, TStringList L) {
      QStringList entries;
      for (const std::string& e : L.Strings()) entries << TVeltForm::FromEngine(e);
      got << "contacts " + entries.join(u' ');
    };
    boris->OnAuthRequest = [&](TObject*, const std::string&, std::string& R, bool&) {
      got << "auth " + TVeltForm::FromEngine(R);
    };
    Velt().SelectRow(RowOf("20001"));
    QVERIFY(Velt().OpenChatAction->isEnabled());
    Velt().OpenChatAction->trigger();
    TChatForm* chat = Velt().FindChatWindow("20001");
    QVERIFY(chat && chat->isVisible());
    QVERIFY(!chat->SendAction->isEnabled());  // nothing to send yet
    struct {
      int Kind;
      QString Text;
      QString Got;   // what Boris gets
      QString Line;  // the end of the history line
    } cases[] = {
        {TChatForm::skAuto, "авто", "msg авто", "] <Me> авто"},
        {TChatForm::skMessage, "обычное", "msg обычное", "] <Me> обычное"},
        {TChatForm::skURL, "http://a.b/ первая\nвторая", "url http://a.b/|перваявторая", "вторая"},
        {TChatForm::skContactsRequest, "дай контакты", "cr дай контакты",
         "] [CR] <Me> дай контакты"},
        {TChatForm::skContacts, "5=Ева 6=", "contacts 5=Ева 6=6", "] [Contacts] <Me> 5=Ева 6="},
        {TChatForm::skAuthRequest, "пусти", "auth пусти", "] [Auth] <Me> пусти"},
        // Any script: through the server as UCS-2, UTF-8 where the code page falls short.
        {TChatForm::skMessage, "Ελληνικά 日本語 😀", "msg Ελληνικά 日本語 😀",
         "] <Me> Ελληνικά 日本語 😀"},
        {TChatForm::skURL, "http://a.b/ 日本😀", "url http://a.b/|日本😀", "日本😀"},
        {TChatForm::skContacts, "5=Ева😀", "contacts 5=Ева😀", "] [Contacts] <Me> 5=Ева😀"},
        {TChatForm::skAuthRequest, "пусти 🙏", "auth пусти 🙏", "] [Auth] <Me> пусти 🙏"},
        // To the contact's mobile number: the server takes it and answers for the gateway.
        {TChatForm::skSMS, "смс", "", "] [SMS] <Me> смс"},
        {TChatForm::skMessageAndSMS, "оба", "msg оба", "] [SMS] <Me> оба"},
        {TChatForm::skDirectMessage, "напрямую", "", "] [Error] <Me> SendMessageDirect failed."},
    };
    for (const auto& c : cases) {
      got.clear();
      chat->MsgTypeComboBox->setCurrentIndex(c.Kind);
      chat->OutMessMemo->setPlainText(c.Text);
      const qsizetype before = chat->HistoryLines().size();
      QVERIFY(chat->SendAction->isEnabled());
      chat->SendAction->trigger();
      QVERIFY(chat->OutMessMemo->toPlainText().isEmpty());
      if (!c.Got.isEmpty()) QTRY_COMPARE_WITH_TIMEOUT(got, QStringList{c.Got}, Wait);
      if (!c.Line.isEmpty()) {
        const QStringList added = chat->HistoryLines().mid(before);
        QVERIFY2(std::any_of(added.begin(), added.end(),
                             [&](const QString& L) { return L.endsWith(c.Line); }),
                 qPrintable(added.join(u'|')));
      }
      if (c.Line.contains("[SMS]")) {
        QTRY_VERIFY_WITH_TIMEOUT(Velt().StatusHistory().last().contains("SMS отправлено"), Wait);
        Velt().StatusMessage({});
      }
    }
    // A list in the wrong form is refused as a whole, and the text stays to be mended.
    int lines = static_cast<int>(chat->HistoryLines().size());
    chat->MsgTypeComboBox->setCurrentIndex(TChatForm::skContacts);
    chat->OutMessMemo->setPlainText("5=Ева  6=");
    chat->SendAction->trigger();
    QVERIFY(Boxes.last().startsWith("Zorvik ICQ|Неверный формат списка!"));
    QCOMPARE(chat->OutMessMemo->toPlainText(), QStringLiteral("5=Ева  6="));
    QCOMPARE(int(chat->HistoryLines().size()), lines);
    // The outgoing text holds 3,000 characters at most.
    chat->OutMessMemo->setPlainText(QString(3500, u'ж'));
    QCOMPARE(chat->OutMessMemo->toPlainText().size(), 3000);
  }

  // Enter sends and Shift+Enter makes a new line; with the option off Enter makes a new line;
  // Ctrl+Enter sends either way.
  void enterSendsAndShiftEnterMakesANewLine() {
    StartSignedOn();
    auto boris = World->SignOn(20001, "pw20001", 0);
    QStringList got;
    boris->OnMessageRecv = [&](TObject*, const std::string& M, const std::string&) {
      got << TVeltForm::FromEngine(M);
    };
    Velt().SelectRow(RowOf("20001"));
    Velt().OpenChatAction->trigger();
    TChatForm* chat = Velt().FindChatWindow("20001");
    QVERIFY(chat);
    struct {
      bool EnterSends;
      Qt::Key Key;
      Qt::KeyboardModifiers Modifiers;
      bool Sent;
    } cases[] = {
        {true, Qt::Key_Return, Qt::NoModifier, true},
        {true, Qt::Key_Enter, Qt::KeypadModifier, true},
        {true, Qt::Key_Return, Qt::ShiftModifier, false},
        {true, Qt::Key_Return, Qt::ControlModifier, true},
        {false, Qt::Key_Return, Qt::NoModifier, false},
        {false, Qt::Key_Return, Qt::ControlModifier, true},
    };
    for (const auto& c : cases) {
      zv::app::Velt().EnterSends = c.EnterSends;
      got.clear();
      chat->OutMessMemo->setPlainText(QStringLiteral("раз"));
      chat->OutMessMemo->moveCursor(QTextCursor::End);
      QTest::keyClick(chat->OutMessMemo, c.Key, c.Modifiers);
      if (c.Sent) {
        QTRY_COMPARE_WITH_TIMEOUT(got, QStringList{QStringLiteral("раз")}, Wait);
        QVERIFY(chat->OutMessMemo->toPlainText().isEmpty());
      } else {
        QCOMPARE(chat->OutMessMemo->toPlainText(), QStringLiteral("раз\n"));
      }
    }
    zv::app::Velt().EnterSends = true;
  }

  // Under a real window manager (tests/wm/run-under-openbox; skipped elsewhere): while the user
  // types to Boris, a message from alice opens her chat without taking the keyboard, so the keys
  // typed go on to Boris's chat; her unread mark stays until her chat is brought to the front.
  void anIncomingChatLeavesTheKeyboardWhereItIs() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs a window manager: tests/wm/run-under-openbox");
    StartSignedOn();
    auto alice = World->SignOn(3001, "pw3001", 0);
    Velt().SelectRow(RowOf("20001"));
    Velt().OpenChatAction->trigger();
    TChatForm* boris = Velt().FindChatWindow("20001");
    QVERIFY(boris && QTest::qWaitForWindowActive(boris));
    boris->OutMessMemo->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(boris->OutMessMemo->hasFocus(), Wait);
    alice->SendMessage(TAppWorld::OwnUIN, "привет");
    TChatForm* hers = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((hers = Velt().FindChatWindow("3001")) && hers->isVisible(), Wait);
    QVERIFY(QTest::qWaitForWindowExposed(hers));
    QCOMPARE(Velt().ContactField("3001", "ChatStatus"), QString::number(MARK_MESSAGE));
    // Keys as a person types them, through the X server to whichever window has the focus.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                               {QStringLiteral("type"), QStringLiteral("--delay"),
                                QStringLiteral("30"), QStringLiteral("abc")}),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(boris->OutMessMemo->toPlainText(), QStringLiteral("abc"), Wait);
    QVERIFY(hers->OutMessMemo->toPlainText().isEmpty());
    QVERIFY(boris->isActiveWindow());
    QCOMPARE(Velt().ContactField("3001", "ChatStatus"), QString::number(MARK_MESSAGE));
    // Brought to the front, her chat is read.
    hers->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(hers));
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("3001", "ChatStatus"), QString::number(MARK_NONE),
                              Wait);
  }

  // A chat that opens while the options are open stays behind them; once they close, the
  // keyboard is back in the main window they were opened from.
  void closedOptionsGiveTheKeyboardBackToTheMainWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs a window manager: tests/wm/run-under-openbox");
    StartSignedOn();
    auto alice = World->SignOn(3001, "pw3001", 0);
    Velt().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Velt()));
    Velt().EditOptionsAction->trigger();
    TOptionsForm& options = *Windows->OptionsForm;
    QVERIFY(QTest::qWaitForWindowActive(&options));
    alice->SendMessage(TAppWorld::OwnUIN, "привет");
    TChatForm* hers = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((hers = Velt().FindChatWindow("3001")) && hers->isVisible(), Wait);
    QVERIFY(QTest::qWaitForWindowExposed(hers));
    QVERIFY(options.isActiveWindow());
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                               {QStringLiteral("key"), QStringLiteral("Escape")}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(!options.isVisible(), Wait);
    QTRY_VERIFY2_WITH_TIMEOUT(
        Velt().isActiveWindow(),
        qPrintable(QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle()
                                                : QStringLiteral("none")),
        Wait);
    QVERIFY(!hers->isActiveWindow());
  }

  void theDirectKindsGoOverADirectConnectionBothWays() {
    StartSignedOn({{"DisableDirectConnections", "false"}});
    auto boris = World->SignOn(20001, "pw20001", 0, true);
    QStringList got;
    boris->OnMessageRecv = [&](TObject*, const std::string& M, const std::string&) {
      got << "msg " + TVeltForm::FromEngine(M);
    };
    boris->OnContactListRequest = [&](TObject*, const std::string&, const std::string& R) {
      got << "cr " + TVeltForm::FromEngine(R);
    };
    boris->OnContactListRecv = [&](TObject*, const std::string&, TStringList L) {
      got << "contacts " + TVeltForm::FromEngine(L.Text());
    };
    // The engine waits for the handshake a few seconds at a time; a loaded machine needs more.
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().DirectConnectionEstablished(20001), 3 * Wait);
    Velt().SelectRow(RowOf("20001"));
    Velt().OpenChatAction->trigger();
    TChatForm* chat = Velt().FindChatWindow("20001");
    const struct {
      int Kind;
      QString Text, Got, Line;
    } cases[] = {
        {TChatForm::skDirectMessage, "напрямую", "msg напрямую", "] <Me> напрямую"},
        {TChatForm::skAuto, "тоже напрямую", "msg тоже напрямую", "] <Me> тоже напрямую"},
        {TChatForm::skDirectContactsRequest, "дай", "cr дай", "] [CRDC] <Me> дай"},
        {TChatForm::skDirectContacts, "5=Ева", "contacts 5=Ева", "] [ContactsDC] <Me> 5=Ева"},
    };
    for (const auto& c : cases) {
      got.clear();
      chat->MsgTypeComboBox->setCurrentIndex(c.Kind);
      chat->OutMessMemo->setPlainText(c.Text);
      chat->SendAction->trigger();
      QVERIFY2(chat->HistoryLines().last().endsWith(c.Line),
               qPrintable(chat->HistoryLines().last()));
      QTRY_VERIFY_WITH_TIMEOUT(got.size() == 1 && got[0].startsWith(c.Got), Wait);
    }
    QVERIFY(boris->SendMessageDirect(TAppWorld::OwnUIN, TVeltForm::ToEngine("и обратно")) != 0);
    QTRY_VERIFY_WITH_TIMEOUT(chat->HistoryLines().last().endsWith("] <Борис> и обратно"), Wait);
  }

  // Files with a contact that announced no v8 direct connection go as today's clients send them
  // (OFT): its offer is answered in the offer dialog into the download folder, and the direct
  // window's files go to it the same way; each end is a line in the chat's history.
  void filesWithTodaysClientsGoByOFT() {
    StartSignedOn({{"Popups", "false"}});
    auto boris = World->SignOn(20001, "pw20001", 0x0001);  // no direct connections
    QTemporaryDir files, inbox;
    {
      QFile f(files.path() + "/report.txt");
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(40000, 'r'));
    }
    bool borisDone = false;
    boris->OnOFTOffer = [&](TObject*, Cardinal UIN, const std::string&, std::uint32_t, Word) {
      boris->AcceptFileOFT(UIN, inbox.path().toStdString());
    };
    boris->OnOFTFinish = [&](TObject*, Cardinal, bool, bool Completed, const std::string&) {
      borisDone = Completed;
    };
    const QString session = zv::app::ReceiveFolder();
    QVERIFY(boris->SendFileOFT(TAppWorld::OwnUIN, {(files.path() + "/report.txt").toStdString()}));
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().findChildren<TFTRequestForm*>().isEmpty(), Wait);
    TFTRequestForm* dialog = Velt().findChildren<TFTRequestForm*>().value(0);
    QCOMPARE(dialog->FileNameEdit->text(), QStringLiteral("report.txt"));
    QCOMPARE(dialog->SizeEdit->text(), QStringLiteral("40000"));
    dialog->AcceptButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(session + "/report.txt").size() == 40000, 3 * Wait);
    QTRY_VERIFY_WITH_TIMEOUT(Velt().StatusHistory().join(u'\n').contains(
                                 QStringLiteral("Приняты файлы: ") + session + "/report.txt"),
                             Wait);
    QTRY_VERIFY(borisDone);
    QFile::remove(session + "/report.txt");
    // From the direct window to the contact.
    borisDone = false;
    TDirectForm* direct = Velt().DirectWindowFor("20001");
    direct->SendFiles({files.path() + "/report.txt"});
    QCOMPARE(direct->FSStatusBar->text(), QStringLiteral("Файлы предложены."));
    QTRY_VERIFY_WITH_TIMEOUT(borisDone, 3 * Wait);
    QCOMPARE(QFileInfo(inbox.path() + "/report.txt").size(), 40000);
    QTRY_VERIFY(Velt().StatusHistory().last().endsWith(QStringLiteral("Файлы отправлены.")));
    TChatForm* chat = Velt().FindChatWindow("20001");
    QVERIFY(chat);
    QVERIFY(chat->HistoryLines().join(u'\n').contains(QStringLiteral("Файлы отправлены.")));
    const QString chatFile = chat->HistoryFilePath();
    Velt().ResetChatWindows();
    QFile::remove(chatFile);
  }

  // Files between the application's direct window and a contact whose side is the command-line
  // client's file agent.
  void filesGoThroughTheDirectWindowBothWays() {
    StartSignedOn({{"DisableDirectConnections", "false"}, {"Popups", "false"}});
    auto boris = World->SignOn(20001, "pw20001", 0x0001, true);
    boris->AutoAwayMessage = TVeltForm::ToEngine("ушёл гулять");
    QStringList lines;
    TFileAgent agent(*boris, [&](const std::string& L) { lines << QString::fromStdString(L); });
    agent.Progress = false;
    QStringList refused;
    boris->OnFTRefused = [&](TObject*, Cardinal, const std::string& R) {
      refused << TVeltForm::FromEngine(R);
    };
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().DirectConnectionEstablished(20001), 3 * Wait);
    QTemporaryDir files;
    auto write = [&](const QString& Name, const QByteArray& Bytes) {
      QFile f(files.path() + u'/' + Name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(Bytes);
    };
    QByteArray big(300 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    write("big.bin", big);
    write("small.txt", "hello");
    const QString session = zv::app::ReceiveFolder();
    auto offer = [&](const QString& Paths) -> TFTRequestForm* {
      if (boris->SendFileDirect(TAppWorld::OwnUIN, Paths.toStdString(),
                                TVeltForm::ToEngine("для тебя")) == 0)
        return nullptr;
      test::WaitForQt([&] { return !Velt().findChildren<TFTRequestForm*>().isEmpty(); });
      return Velt().findChildren<TFTRequestForm*>().value(0);
    };
    auto contents = [](const QString& Path) {
      QFile f(Path);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    // Refused, with the text typed: the sender hears it.
    TFTRequestForm* dialog = offer(files.path() + "/small.txt");
    QVERIFY(dialog);
    QCOMPARE(dialog->UINEdit->text(), QStringLiteral("20001"));
    QCOMPARE(dialog->FileNameEdit->text(), QStringLiteral("small.txt"));
    QCOMPARE(dialog->SizeEdit->text(), QStringLiteral("5"));
    QCOMPARE(dialog->DescriptionEdit->text(), QStringLiteral("для тебя"));
    dialog->RejectEdit->setText(QStringLiteral("не сейчас"));
    dialog->RejectButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(refused, QStringList{"не сейчас"}, Wait);
    QTRY_VERIFY(Velt().findChildren<TFTRequestForm*>().isEmpty());  // freed
    // Closed without an answer: declined with no text, so the sender does not wait for ever.
    dialog = offer(files.path() + "/small.txt");
    QVERIFY(dialog);
    dialog->close();
    QTRY_VERIFY(Velt().findChildren<TFTRequestForm*>().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(refused, (QStringList{"не сейчас", ""}), Wait);
    // Accepted: two files in one offer into the session folder; a name already there is kept
    // and the new file takes the next free one.
    write("clash.txt", "new");
    QDir().mkpath(session);
    {
      QFile old(session + "/clash.txt");
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    dialog = offer(files.path() + "/big.bin\n" + files.path() + "/clash.txt");
    QVERIFY(dialog);
    dialog->AcceptButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(session + "/clash (1).txt"), 3 * Wait);
    QCOMPARE(contents(session + "/big.bin"), big);
    QCOMPARE(contents(session + "/clash.txt"), QByteArray("old"));
    QCOMPARE(contents(session + "/clash (1).txt"), QByteArray("new"));
    TDirectForm* direct = Velt().FindDirectWindow("20001");
    QVERIFY(direct && !direct->isVisible());  // pop-ups off
    QTRY_VERIFY(direct->FTStatusBar->text().startsWith("Файл принят: "));
    QVERIFY(!direct->CancelFTButton->isEnabled());
    QVERIFY(QDir(session).entryList({"*.part"}).isEmpty());
    // A name with a path in it is stored under its last part only.
    direct->FTStart(TFTStartRec{20001, 1, 0, 100}, QStringLiteral("..\\..\\evil.txt"), 1);
    direct->FTFileData("x", 1, true);
    QCOMPARE(contents(session + "/evil.txt"), QByteArray("x"));
    // Sent from the window: the contact's agent saves it.
    QTemporaryDir inbox;
    agent.AcceptDir = inbox.path().toStdString();
    direct->FileNameEdit->setText(files.path() + "/big.bin");
    direct->DescriptionEdit->setText(QStringLiteral("держи"));
    direct->SendFileButton->click();
    QCOMPARE(direct->FSStatusBar->text().left(18), QStringLiteral("Начало отправки..."));
    QTRY_VERIFY_WITH_TIMEOUT(direct->FSStatusBar->text() == "Файл отправлен.", 3 * Wait);
    QTRY_COMPARE_WITH_TIMEOUT(contents(inbox.path() + "/big.bin"), big, Wait);
    QVERIFY(direct->SendFileButton->isEnabled() && !direct->StopFSButton->isEnabled());
    // Dropped on the contact's row, or on the window: sent.
    auto drop = [&](QWidget* Target, const QPoint& At, const QStringList& Paths) {
      QMimeData data;
      QList<QUrl> urls;
      for (const QString& path : Paths) urls << QUrl::fromLocalFile(path);
      data.setUrls(urls);
      QDragEnterEvent enter(At, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Target, &enter);
      QDropEvent event(QPointF(At), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(Target, &event);
    };
    write("dropped.txt", "on the row");
    write("dropped2.txt", "on the window");
    write("dropped3.txt", "and this one");
    Velt().vsReportCheckAction->trigger();
    auto* report = Velt().findChild<QTreeView*>("ContactsReportView");
    const QRect row = report->visualRect(Velt().ListModel().index(RowOf("20001"), 0));
    drop(report->viewport(), row.center(), {files.path() + "/dropped.txt"});
    QTRY_COMPARE_WITH_TIMEOUT(contents(inbox.path() + "/dropped.txt"), QByteArray("on the row"),
                              3 * Wait);
    QTRY_VERIFY_WITH_TIMEOUT(direct->SendFileButton->isEnabled(), Wait);
    // Several files dropped at once: all of them go, in one offer.
    drop(direct, direct->rect().center(),
         {files.path() + "/dropped2.txt", files.path() + "/dropped3.txt"});
    QTRY_COMPARE_WITH_TIMEOUT(contents(inbox.path() + "/dropped2.txt"), QByteArray("on the window"),
                              3 * Wait);
    QTRY_COMPARE_WITH_TIMEOUT(contents(inbox.path() + "/dropped3.txt"), QByteArray("and this one"),
                              3 * Wait);
    // Every transfer is a line of the contact's chat history, with where a received file went.
    TChatForm* chat = Velt().FindChatWindow("20001");
    QVERIFY(chat && !chat->isVisible());
    const QString history = chat->HistoryLines().join(u'\n');
    QVERIFY2(history.contains(QStringLiteral("Принят файл big.bin (300 КБ): ") + session +
                              QStringLiteral("/big.bin")),
             qPrintable(history));
    QVERIFY(history.contains(QStringLiteral("Отправлено: big.bin (300 КБ)")));
    QTRY_VERIFY2_WITH_TIMEOUT(chat->HistoryLines().join(u'\n').contains(
                                  QStringLiteral("Отправлено: dropped3.txt (12 Б)")),
                              qPrintable(chat->HistoryLines().join(u'\n')), Wait);
    QVERIFY(chat->HistoryLines().join(u'\n').contains(
        QStringLiteral("Отправлено: dropped2.txt (13 Б)")));
    const QString chatFile = chat->HistoryFilePath();
    Velt().ResetChatWindows();
    QFile::remove(chatFile);
    // A file that is not there: said so, nothing sent.
    direct->FileNameEdit->setText(files.path() + "/missing.bin");
    direct->SendFileButton->click();
    QVERIFY(Boxes.last().startsWith("Zorvik ICQ|Невозможно отправить файл!"));
  }

  // Transfers stopped by either side, and by the window going: what arrived is kept as ".part"
  // and said so; nothing hangs or crashes. Each stop comes right after the first block arrived.
  void aTransferStoppedFromEitherSideKeepsWhatArrived() {
    StartSignedOn({{"DisableDirectConnections", "false"}, {"Popups", "false"}});
    auto boris = World->SignOn(20001, "pw20001", 0x0001, true);
    QStringList lines;
    TFileAgent agent(*boris, [&](const std::string& L) { lines << QString::fromStdString(L); });
    agent.Progress = false;
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().DirectConnectionEstablished(20001), 3 * Wait);
    QTemporaryDir files;
    const QString big = files.path() + "/stopped.bin";
    {
      QFile f(big);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QVERIFY(f.resize(16 << 20));
    }
    const QString session = zv::app::ReceiveFolder();
    TDirectForm* direct = Velt().DirectWindowFor("20001");
    // Runs Act once, after the first block an engine's receive handler got.
    auto afterFirstBlock = [](TICQClient& C, std::function<void()> Act) {
      auto handler = C.OnFTFileData;
      auto done = std::make_shared<bool>(false);
      C.OnFTFileData = [handler, Act, done](TObject* S, Cardinal U, const void* D, Cardinal L,
                                            bool Last) {
        handler(S, U, D, L, Last);
        if (!*done && !Last) {
          *done = true;
          Act();
        }
      };
      return handler;
    };
    auto receiveFromBoris = [&] {
      QVERIFY(boris->SendFileDirect(TAppWorld::OwnUIN, big.toStdString(), "") != 0);
      QTRY_VERIFY_WITH_TIMEOUT(!Velt().findChildren<TFTRequestForm*>().isEmpty(), Wait);
      Velt().findChildren<TFTRequestForm*>().value(0)->AcceptButton->click();
    };
    auto parts = [&] { return QDir(session).entryList({"stopped*.part"}).size(); };
    // The receiving window stops it.
    auto routed = afterFirstBlock(Velt().Engine(), [&] { direct->CancelFTButton->click(); });
    receiveFromBoris();
    QTRY_COMPARE_WITH_TIMEOUT(direct->FTStatusBar->text(), QStringLiteral("Отмена приёма файла..."),
                              3 * Wait);
    QCOMPARE(parts(), qsizetype(1));               // made when the file began, kept after the stop
    QVERIFY(direct->CancelFTButton->isEnabled());  // stays, as after any abort request
    QVERIFY(!QFile::exists(session + "/stopped.bin"));
    QVERIFY(Velt().StatusHistory().join(u'\n').contains("Приём прерван, принятое сохранено в "));
    // The sender stops it: the window keeps what came and says so.
    Velt().Engine().OnFTFileData = routed;
    afterFirstBlock(Velt().Engine(), [&] { boris->StopFileSend(TAppWorld::OwnUIN); });
    receiveFromBoris();
    QTRY_VERIFY_WITH_TIMEOUT(direct->FTStatusBar->text().startsWith("Приём прерван"), 3 * Wait);
    QCOMPARE(parts(), qsizetype(2));
    // The window sends; its own stop ends it on the other side too.
    Velt().Engine().OnFTFileData = routed;
    QTemporaryDir inbox;
    agent.AcceptDir = inbox.path().toStdString();
    auto agentData = afterFirstBlock(*boris, [&] { direct->StopFSButton->click(); });
    direct->SendFile(big);
    QTRY_VERIFY_WITH_TIMEOUT(lines.filter(QRegularExpression("^FTAbort ")).size() == 1, 3 * Wait);
    QCOMPARE(direct->FSStatusBar->text(), QStringLiteral("Отмена отправки файла..."));
    QVERIFY(!QFile::exists(inbox.path() + "/stopped.bin"));
    boris->OnFTFileData = agentData;
    // A file that shrinks while the window sends it: the transfer ends as a failure, and the
    // other side keeps no short file under the real name.
    const QString shrinking = files.path() + "/shrinking.bin";
    QVERIFY(QFile::copy(big, shrinking));
    afterFirstBlock(*boris, [&] { QFile::resize(shrinking, 0); });
    direct->SendFile(shrinking);
    QTRY_COMPARE_WITH_TIMEOUT(
        direct->FSStatusBar->text(),
        QStringLiteral("Файл изменился во время отправки, отправка прервана."), 3 * Wait);
    QTRY_VERIFY_WITH_TIMEOUT(lines.filter(QRegularExpression("^FTAbort ")).size() == 2, 3 * Wait);
    QVERIFY(!QFile::exists(inbox.path() + "/shrinking.bin"));
    boris->OnFTFileData = agentData;
    // The window destroyed while it receives: the receive stops, the part stays, no crash.
    agent.AcceptDir.clear();
    QPointer<TDirectForm> doomed = direct;
    afterFirstBlock(Velt().Engine(), [&] { delete doomed.data(); });
    receiveFromBoris();
    QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(parts(), qsizetype(3), 3 * Wait);
    Velt().Engine().OnFTFileData = routed;
    QVERIFY(!Velt().FindDirectWindow("20001"));
    QVERIFY(Velt().Engine().LoggedIn());
  }

  void theAwayMessageIsAskedForEachStatus() {
    StartSignedOn();
    auto boris = World->SignOn(20001, "pw20001", 0x0001);
    boris->AutoAwayMessage = TVeltForm::ToEngine("ушёл гулять");
    Velt().SelectRow(RowOf("20001"));
    QVERIFY(Velt().OpenDirectAction->isEnabled());
    TDirectForm* direct = Velt().DirectWindowFor("20001");
    for (int choice = 0; choice < 5; ++choice) {
      direct->AutoAwayMsgMemo->clear();
      direct->AwayStatusComboBox->setCurrentIndex(choice);
      direct->GetAwayButton->click();
      QTRY_COMPARE_WITH_TIMEOUT(direct->AutoAwayMsgMemo->toPlainText(),
                                QStringLiteral("ушёл гулять"), Wait);
      QCOMPARE(direct->AwayStatusComboBox->currentIndex(), choice);  // the answer's type
      QVERIFY(direct->isVisible());                                  // pop-ups on: brought up
      QCOMPARE(direct->DCPageControl->currentWidget(), direct->AutoAwayTabSheet);
    }
    // Gone offline: the direct windows go.
    Velt().StatusSelector()->setCurrentIndex(7);
    emit Velt().StatusSelector()->activated(7);
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().FindDirectWindow("20001"), Wait);
  }

  // Accepted (with Enter), refused, or closed: the engine's default decision then stands; the
  // text typed goes with the answer every time.
  // The request opens a window that waits for the user without holding the connection: a
  // message that comes meanwhile reaches its chat at once. Closing the window sends nothing.
  void anAuthorizationRequestIsAnsweredAsTheUserChooses() {
    StartSignedOn({{"Popups", "false"}});
    auto boris = World->SignOn(20001, "pw20001", 0);
    QStringList answers;
    boris->OnAuthResponse = [&](TObject*, const std::string& U, bool Granted,
                                const std::string& Reason) {
      answers << TVeltForm::FromEngine(U) + (Granted ? " yes " : " no ") +
                     TVeltForm::FromEngine(Reason);
    };
    enum { ByEnter, ByRefusal, ByClosing };
    struct {
      int How;
      QString Typed;
      QString Answer;  // empty: none
    } cases[] = {{ByClosing, "подумаю", ""},
                 {ByEnter, "", "100100 yes "},
                 {ByRefusal, "не знаю вас", "100100 no не знаю вас"}};
    int sent = 0;
    for (const auto& c : cases) {
      answers.clear();
      boris->SendAuthRequest(TAppWorld::OwnUIN, TVeltForm::ToEngine("добавь меня"));
      QTRY_VERIFY_WITH_TIMEOUT(!Velt().findChildren<TAuthRequestForm*>().isEmpty(), Wait);
      QPointer<TAuthRequestForm> d = Velt().findChildren<TAuthRequestForm*>().value(0);
      QCOMPARE(d->UINEdit->text(), QStringLiteral("20001"));
      QCOMPARE(d->ReasonEdit->text(), QStringLiteral("добавь меня"));
      QVERIFY(!d->isModal());
      // While the window waits, a message goes through to the chat.
      const QString text = QStringLiteral("пока ждём %1").arg(++sent);
      boris->SendMessage(TAppWorld::OwnUIN, TVeltForm::ToEngine(text));
      QTRY_VERIFY_WITH_TIMEOUT(
          Velt().FindChatWindow("20001") &&
              Velt().FindChatWindow("20001")->HistoryLines().last().endsWith(text),
          Wait);
      d->AnswerReasonEdit->setText(c.Typed);
      if (c.How == ByEnter)
        QTest::keyClick(d->UINEdit, Qt::Key_Return);
      else if (c.How == ByRefusal)
        d->RejectButton->click();
      else
        d->reject();
      QTRY_VERIFY_WITH_TIMEOUT(!d, Wait);  // the window is gone
      if (c.Answer.isEmpty()) {
        // Nothing was sent: the request waits, to be opened again from the commands menu.
        QVERIFY(Velt().StatusHistory().last().contains(QStringLiteral("ждёт ответа")));
        QVERIFY(answers.isEmpty());
        Velt().UpdateActions();
        QVERIFY(Velt().PendingAuthAction->isEnabled());
        Velt().PendingAuthAction->trigger();
        QPointer<TAuthRequestForm> again = Velt().findChildren<TAuthRequestForm*>().value(0);
        QVERIFY(again && again->isVisible());
        QCOMPARE(again->ReasonEdit->text(), QStringLiteral("добавь меня"));
        QTest::keyClick(again->UINEdit, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{"100100 yes "}, Wait);
        QTRY_VERIFY(!again);
        Velt().UpdateActions();
        QVERIFY(!Velt().PendingAuthAction->isEnabled());
      } else {
        QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{c.Answer}, Wait);
      }
    }
  }

  // Nothing is recorded until asked; rows are named; the sign-on's password never stays in a
  // copy; the list keeps the newest 10,000 packets.
  // The results shown: UIN and nick of each row.
  QStringList Results() {
    QStringList rows;
    QTreeWidget* list = Velt().SearchWindow()->ResultsListView;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows << list->topLevelItem(i)->text(0) + u' ' + list->topLevelItem(i)->text(1);
    return rows;
  }

  void theSearchWindowFindsAndActsOnResults() {
    StartSignedOn();
    auto aliceOnline = World->SignOn(3001, "pw3001", 0);
    int saved = 0;
    aliceOnline->OnInfoChanged = [&](TObject*, TInfoType, bool) { ++saved; };
    aliceOnline->SetSelfInfoGeneral("alice", "", "", "alice@example.org", "", "", "", "", "", "",
                                    "", "", 0, true);
    QTRY_COMPARE_WITH_TIMEOUT(saved, 1, Wait);
    TUserSearchForm& search = *Velt().SearchWindow();
    QVERIFY(Velt().OpenSearchAction->isEnabled());
    Velt().OpenSearchAction->trigger();
    QVERIFY(search.isVisible());
    auto done = [&](qsizetype Before) {
      return Velt().StatusHistory().size() > Before &&
             Velt().StatusHistory().last().endsWith("Поиск закончен");
    };
    // Each kind of search, with clearing on, then off (results accumulate).
    const struct {
      const char* Name;
      std::function<void()> Fill;
      QAction* TUserSearchForm::*Action;
      QStringList Rows;
    } cases[] = {
        {"UIN",
         [&] { search.UINEdit->setText("999"); },
         &TUserSearchForm::FindUINAction,
         {"999 Zed"}},
        {"e-mail",
         [&] { search.EMailEdit->setText("alice@example.org"); },
         &TUserSearchForm::SearchByEMailAction,
         {"3001 alice"}},
        {"UIN with letters",
         [&] { search.UINEdit->setText("3001ab"); },
         &TUserSearchForm::FindUINAction,
         {"3001 alice"}},
        {"names",
         [&] { search.NickNameEdit->setText("tim"); },
         &TUserSearchForm::NameSearchAction,
         {"7007 tim"}},
    };
    for (const auto& c : cases) {
      c.Fill();
      qsizetype before = Velt().StatusHistory().size();
      (search.*c.Action)->trigger();
      QTRY_VERIFY2_WITH_TIMEOUT(done(before), c.Name, Wait);
      QCOMPARE(Results(), c.Rows);
    }
    search.AutoClearCheckBox->setChecked(false);
    search.UINEdit->setText("999");
    qsizetype before = Velt().StatusHistory().size();
    search.FindUINAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(done(before), Wait);
    // The white-pages search, from its criteria window, accumulates too.
    search.OpenWPFormAction->trigger();
    QVERIFY(search.Criteria()->isVisible());
    search.Criteria()->NickEdit->setText("alice");
    search.Criteria()->CountryComboBox->setEditText("Nowhere");  // not in the table: left out
    before = Velt().StatusHistory().size();
    search.Criteria()->SearchCloseButton->click();
    QVERIFY(!search.Criteria()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(done(before), Wait);
    QCOMPARE(Results(), QStringList({"7007 tim", "999 Zed", "3001 alice"}));
    QCOMPARE(search.Criteria()->NickEdit->text(), QStringLiteral("alice"));  // kept
    // A row: its cells and image; the commands only with a row selected.
    QTreeWidgetItem* alice = search.ResultsListView->topLevelItem(2);
    QCOMPARE(alice->text(5), QStringLiteral("online"));
    QCOMPARE(search.ResultsListView->topLevelItem(0)->text(5), QStringLiteral("offline"));
    QCOMPARE(alice->icon(0).cacheKey(), Velt().ListImage(0).cacheKey());
    QCOMPARE(search.ResultsListView->topLevelItem(0)->icon(0).cacheKey(),
             Velt().ListImage(7).cacheKey());
    QVERIFY(!search.AddUserAction->isEnabled() && !search.ViewInfoAction->isEnabled() &&
            !search.OpenChatAction->isEnabled());
    search.ResultsListView->setCurrentItem(alice);
    QVERIFY(search.AddUserAction->isEnabled() && search.OpenChatAction->isEnabled());
    search.ViewInfoAction->trigger();
    QVERIFY(Velt().FindInfoWindow("3001"));
    search.OpenChatAction->trigger();
    QTRY_VERIFY(Velt().FindChatWindow("3001") && Velt().FindChatWindow("3001")->isVisible());
    // Added: the contact dialog for a new contact awaiting authorization.
    search.AddUserAction->trigger();
    auto* add = Velt().findChildren<TAddContactForm*>().value(0);
    QVERIFY(add && add->isVisible());
    QCOMPARE(add->UINEdit->text(), QStringLiteral("3001"));
    QCOMPARE(add->NameEdit->text(), QStringLiteral("alice"));
    QVERIFY(add->AuthCheckBox->isChecked() && !add->UpdateCheckBox->isChecked());
    add->close();
    search.ClearListAction->trigger();
    QVERIFY(Results().isEmpty());
    // A status the directory does not name leaves its cell empty: the columns stay in place.
    search.AddResult(TFoundUser{"5", "n", "f", "l", "e", 5, 1, 30, false, true});
    QTreeWidgetItem* odd = search.ResultsListView->topLevelItem(0);
    QCOMPARE(QStringList({odd->text(5), odd->text(6), odd->text(7), odd->text(8)}),
             QStringList({"", "женский", "30", "да"}));
    QCOMPARE(odd->icon(0).cacheKey(), Velt().ListImage(8).cacheKey());
    search.ClearListAction->trigger();
    // Someone off the list who added the user is looked up there; a member is not.
    search.hide();
    Velt().Engine().OnAddedYou(nullptr, "3001");
    QVERIFY(Velt().StatusHistory().last().endsWith(QStringLiteral("3001 добавил Вас в контакты!")));
    QVERIFY(!search.isVisible());
    Velt().Engine().OnAddedYou(nullptr, "7007");
    QVERIFY(search.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(Results(), QStringList{"7007 tim"}, Wait);
    // Offline: hidden.
    Velt().StatusSelector()->setCurrentIndex(7);
    emit Velt().StatusSelector()->activated(7);
    QTRY_VERIFY_WITH_TIMEOUT(!search.isVisible(), Wait);
  }

  // Enter in a search field searches as its button does.
  // A contact is added by its UIN from the commands menu; a list without groups gets one made.
  void aContactIsAddedByUIN() {
    World->SetList({}, {});
    auto restore = qScopeGuard([this] { World->SetList({{1, "Общие"}, {2, "Работа"}}, Contacts); });
    World->WriteSettings({});
    Start();
    QTRY_VERIFY2_WITH_TIMEOUT(
        Velt().StatusHistory().join(u'\n').contains(QStringLiteral("Контакт-лист получен.")),
        qPrintable(Velt().StatusHistory().join(u'\n')), Wait);
    QCOMPARE(Velt().ListModel().Count(), 0);
    Velt().AddContactAction->trigger();
    auto* add = Velt().findChildren<TAddContactForm*>().value(0);
    QVERIFY(add && add->isVisible());
    QCOMPARE(add->GroupComboBox->count(), 1);  // only "a new group"
    QVERIFY(add->NewGroupEdit->isVisibleTo(add) && !add->UserIDSpinEdit->isVisibleTo(add));
    add->UINEdit->setText("12ab");
    add->AddButton->click();
    QVERIFY(add->isVisible() && add->ErrorLabel->isVisibleTo(add));
    add->UINEdit->setText("20001");
    add->AddButton->click();
    QTRY_VERIFY(Velt().findChildren<TAddContactForm*>().isEmpty());  // closed and freed
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "CGroup"), QStringLiteral("Общие"),
                              Wait);
    QCOMPARE(Velt().ContactField("20001", "Nick"), QStringLiteral("20001"));
    QVERIFY(RowOf("20001") >= 0);
    // Now the group is there to choose, beside a new one.
    Velt().AddContactAction->trigger();
    add = Velt().findChildren<TAddContactForm*>().value(0);
    QVERIFY(add);
    QCOMPARE(add->GroupComboBox->itemText(0), QStringLiteral("Общие"));
    QCOMPARE(add->GroupComboBox->count(), 2);
    QVERIFY(!add->NewGroupEdit->isVisibleTo(add));
    add->close();
  }

  void enterInASearchFieldSearches() {
    StartSignedOn();
    TUserSearchForm& search = *Velt().SearchWindow();
    search.show();
    struct {
      QLineEdit* Edit;
      QString Text;
    } cases[] = {{search.UINEdit, "3001"}, {search.NickNameEdit, "alice"}};
    for (const auto& c : cases) {
      search.ClearListAction->trigger();
      c.Edit->setText(c.Text);
      QTest::keyClick(c.Edit, Qt::Key_Return);
      QTRY_COMPARE_WITH_TIMEOUT(Results(), QStringList{"3001 alice"}, Wait);
      c.Edit->clear();
    }
  }

  // "Added you" notices that come before the list wait for it: a member is not looked up, a
  // stranger is, once the list is there.
  void addedYouNoticesWaitForTheList() {
    World->WriteSettings({});
    Start();
    Velt().Engine().OnAddedYou(nullptr, "3001");
    Velt().Engine().OnAddedYou(nullptr, "7007");
    TUserSearchForm& search = *Velt().SearchWindow();
    QVERIFY(!search.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(Velt().ListModel().Count() == 5, Wait);
    QVERIFY(search.isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(Results(), QStringList{"7007 tim"}, Wait);
  }

  void theRandomSearchSendsItsGroup() {
    // The ninth group is the second "Романтики": group 9 goes out (the server may find no one).
    StartSignedOn();
    TPktDumpForm& dump = *Velt().PacketDumpWindow();
    dump.PacketsMenuItem->trigger();
    TUserSearchForm& search = *Velt().SearchWindow();
    search.GroupComboBox->setCurrentIndex(8);
    QCOMPARE(search.GroupComboBox->currentText(), QStringLiteral("Романтики"));
    search.SearchRandomAction->trigger();
    bool sent = false;
    for (int r = 0; r < dump.Packets().rowCount(); ++r) {
      const QByteArray& b = dump.Packets().Packet(r).Bytes;
      // The meta request's subcommand 0x074E, then the group word, little-endian.
      if (dump.Packets().Packet(r).Columns[0] == "out" && b.size() >= 34 &&
          b.mid(30, 4) == QByteArray("\x4E\x07\x09\x00", 4))
        sent = true;
    }
    QVERIFY(sent);
  }

  void aboutConfigEditsTheStoreAndBreaksTheConnection() {
    StartSignedOn({{"ReconnectInterval", "1"}});
    TAlphaForm& config = *Velt().ConfigWindow();
    QVERIFY(!config.isVisible());
    QTest::mouseClick(Velt().statusBar(), Qt::LeftButton);
    QVERIFY(config.isVisible());
    QCOMPARE(config.windowTitle(), QStringLiteral("Velt.about:config"));
    // Every status message of the process, from the first one on.
    QCOMPARE(config.StatusHistoryMemo->toPlainText(), Velt().StatusHistory().join(u'\n'));
    config.SyncContactsButton->click();
    QStringList lines = config.ContactsMemo->toPlainText().split(u'\n');
    QCOMPARE(lines, Velt().Store().Lines());
    // A nick changed and set: the store has it at once, the list keeps the server's caption.
    qsizetype nick = lines.indexOf(QStringLiteral("20001?Nick=Борис"));
    QVERIFY(nick >= 0);
    lines[nick] = QStringLiteral("20001?Nick=Боря");
    config.ContactsMemo->setPlainText(lines.join(u'\n'));
    config.SetContactsButton->click();
    QCOMPARE(Velt().ContactField("20001", "Nick"), QStringLiteral("Боря"));
    config.RefreshContactsButton->click();
    QCOMPARE(Column(RowOf("20001"), 0), QStringLiteral("Борис"));
    // Emptied: nobody is a member until the next server list.
    config.ContactsMemo->clear();
    config.SetContactsButton->click();
    QCOMPARE(Velt().Store().Count(), 0);
    QVERIFY(Velt().ContactField("20001", "UIN").isEmpty());
    // Broken: offline, then signed on again after the reconnect interval, the list reloaded.
    config.DisconnectButton->click();
    QVERIFY(!Velt().Engine().LoggedIn());
    QVERIFY(
        config.StatusHistoryMemo->toPlainText().contains(QStringLiteral("Соединение разорвано.")));
    QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "Nick"), QStringLiteral("Борис"), Wait);
  }

  void groupsAreAddedEditedAndRemovedThroughTheEditor() {
    StartSignedOn();
    TGroupsForm& groups = *Velt().GroupsWindow();
    TPktDumpForm& dump = *Velt().PacketDumpWindow();
    dump.PacketsMenuItem->trigger();
    auto sent = [this](const char* Snac) { return SentFrames(Snac); };
    Velt().OpenGroupsEditorAction->trigger();
    QVERIFY(groups.isVisible());
    // The groups of the server's list in its order, and the conversions other dialogs use.
    QCOMPARE(groups.CreateGroupsList(), QStringList({"Общие", "Работа"}));
    QCOMPARE(groups.IndexToID(1), 2);
    QCOMPARE(groups.IndexToID(2), 0);
    QCOMPARE(groups.IndexToID(-1), 0);
    QCOMPARE(groups.IDToIndex(2), 1);
    QCOMPARE(groups.IDToIndex(99), 0);
    QVERIFY(!groups.RemoveGroupAction->isEnabled() && !groups.GroupPropAction->isEnabled());
    QPointer<TAddGroupForm> dialog;
    connect(&groups, &TGroupsForm::GroupDialogOpened, this, [&](TAddGroupForm* D) { dialog = D; });
    // Added: the list follows the server's answer.
    groups.AddGroupButton->click();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->GroupNameEdit->text(), QStringLiteral("New Group"));
    QVERIFY(dialog->GroupIDSpinEdit->value() >= 1 && dialog->GroupIDSpinEdit->value() <= 32767);
    dialog->GroupNameEdit->setText(QStringLiteral("Друзья"));
    dialog->GroupIDSpinEdit->setValue(77);
    dialog->AddButton->click();
    QVERIFY(dialog->isVisible());  // stays open
    QTRY_COMPARE_WITH_TIMEOUT(groups.CreateGroupsList(), QStringList({"Общие", "Работа", "Друзья"}),
                              Wait);
    QCOMPARE(groups.IndexToID(2), 77);
    QCOMPARE(sent("SNAC(13,08)"), 1);
    dialog->CancelButton->click();
    QTRY_VERIFY(dialog.isNull());  // freed once closed
    // Properties: the dialog filled from the selected row.
    groups.GroupsListView->setCurrentItem(groups.GroupsListView->topLevelItem(1));
    QVERIFY(groups.RemoveGroupAction->isEnabled() && groups.GroupPropAction->isEnabled());
    groups.PropButton->click();
    QCOMPARE(dialog->GroupNameEdit->text(), QStringLiteral("Работа"));
    QCOMPARE(dialog->GroupIDSpinEdit->value(), 2);
    dialog->close();
    // Removed after the question; No sends nothing.
    groups.GroupsListView->setCurrentItem(groups.GroupsListView->topLevelItem(2));
    int deletes = sent("SNAC(13,0a)");
    Answer = QMessageBox::No;
    groups.DeleteButton->click();
    QCOMPARE(Boxes.last(),
             QStringLiteral("Zorvik ICQ|Вы действительно хотите удалить эту группу?"));
    QCOMPARE(sent("SNAC(13,0a)"), deletes);
    Answer = QMessageBox::Yes;
    groups.GroupsListView->setCurrentItem(groups.GroupsListView->topLevelItem(2));
    groups.RemoveGroupAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(sent("SNAC(13,0a)"), deletes + 1, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(groups.CreateGroupsList(), QStringList({"Общие", "Работа"}), Wait);
    // Offline: hidden and emptied.
    Velt().StatusSelector()->setCurrentIndex(7);
    emit Velt().StatusSelector()->activated(7);
    QTRY_VERIFY_WITH_TIMEOUT(!groups.isVisible(), Wait);
    QVERIFY(groups.CreateGroupsList().isEmpty());
  }

  // The password dialog run by the test: fields filled, then a button; the question that
  // follows (if any) answered by Answer.
  void RunPasswordDialog(const QString& Current, const QString& New, const QString& Repeat,
                         const char* Button) {
    WhenModal([=](QWidget* Modal) {
      auto* d = qobject_cast<TPassChangeForm*>(Modal);
      QVERIFY(d);
      QVERIFY(d->CurEdit->text().isEmpty() && d->NewEdit->text().isEmpty());
      QCOMPARE(d->CurEdit->echoMode(), QLineEdit::Password);
      d->CurEdit->setText(Current);
      d->NewEdit->setText(New);
      d->RepeatEdit->setText(Repeat);
      QPushButton* b = QString(Button) == "change"   ? d->ChangeButton
                       : QString(Button) == "remove" ? d->DeleteUINButton
                                                     : d->CancelButton;
      if (d->isVisible()) b->click();
      // A mismatch keeps it open: then it is cancelled.
      if (d->isVisible()) d->CancelButton->click();
    });
    Velt().ChangePasswordAction->trigger();
  }

  void thePasswordIsChangedWithTheRightOneAndRemovalAsksTwice() {
    StartSignedOn();
    QVERIFY(Velt().ChangePasswordAction->isEnabled());
    TPktDumpForm& dump = *Velt().PacketDumpWindow();
    dump.PacketsMenuItem->trigger();
    // Outgoing meta requests of one kind (their subcommand, little-endian at byte 30).
    auto metas = [&](int Sub) {
      int n = 0;
      for (int r = 0; r < dump.Packets().rowCount(); ++r) {
        const auto& p = dump.Packets().Packet(r);
        if (p.Columns[0] == "out" && p.Columns[4].startsWith("SNAC(15,02)") &&
            p.Bytes.size() >= 32 &&
            (static_cast<quint8>(p.Bytes[30]) | static_cast<quint8>(p.Bytes[31]) << 8) == Sub)
          ++n;
      }
      return n;
    };
    const int setPassword = 0x042E, removal = 0x04C4;
    const QString own = QString::fromLatin1(TAppWorld::OwnPassword);
    // New passwords that differ: said so, nothing sent.
    RunPasswordDialog(own, "one", "two", "change");
    QCOMPARE(Boxes.value(0), QStringLiteral("ZV - смена пароля|Новые пароли не совпадают!"));
    // A wrong current password: said so, nothing sent.
    RunPasswordDialog("wrong", "new-pass", "new-pass", "change");
    QCOMPARE(Boxes.value(1), QStringLiteral("ZV - смена пароля|Неверный текущий пароль!"));
    QCOMPARE(metas(setPassword), 0);
    QCOMPARE(Velt().Engine().Password, std::string(TAppWorld::OwnPassword));
    // Cancelled: nothing.
    RunPasswordDialog(own, "x", "x", "cancel");
    QCOMPARE(metas(setPassword), 0);
    // Changed, confirmed by the server, then changed back for the other tests.
    RunPasswordDialog(own, "new-pass", "new-pass", "change");
    QCOMPARE(Velt().Engine().Password, std::string("new-pass"));
    // The password kept for automatic logon follows.
    QCOMPARE(Windows->OptionsForm->AutoPasswordEdit->text(), QStringLiteral("new-pass"));
    QVERIFY(Velt().StatusHistory().last().endsWith("Пароль был изменен."));
    QTRY_VERIFY_WITH_TIMEOUT(Velt().StatusHistory().last().endsWith("Пароль был изменён!"), Wait);
    RunPasswordDialog("new-pass", own, own, "change");
    QTRY_VERIFY_WITH_TIMEOUT(Velt().StatusHistory().last().endsWith("Пароль был изменён!"), Wait);
    QCOMPARE(Velt().Engine().Password, std::string(TAppWorld::OwnPassword));
    QCOMPARE(metas(setPassword), 2);
    // Removal asks once more: No sends nothing; Yes sends the current password's removal (a
    // wrong one here, which the server refuses).
    Answer = QMessageBox::No;
    RunPasswordDialog(own, "", "", "remove");
    QVERIFY(Boxes.last().startsWith("ZV - смена пароля|Удалить UIN 100100 из сети ICQ?"));
    QCOMPARE(metas(removal), 0);
    Answer = QMessageBox::Yes;
    RunPasswordDialog("not-mine", "", "", "remove");
    QTRY_VERIFY_WITH_TIMEOUT(Velt().StatusHistory().last().endsWith("Неправильный пароль"), Wait);
    QCOMPARE(metas(removal), 1);
    QVERIFY(Velt().Engine().LoggedIn());
    // No password is left in the dialog, nor shown in the dump.
    QVERIFY(Velt().PasswordDialog()->CurEdit->text().isEmpty());
    for (int r = 0; r < dump.Packets().rowCount(); ++r)
      QVERIFY(!dump.Packets().Packet(r).Bytes.contains("new-pass"));
  }

  void contactsAndListEntriesChangeThroughTheirDialogs() {
    // The other tests' list again, however this one ends.
    auto restore = qScopeGuard([this] {
      Windows.reset();
      World->SetList({{1, "Общие"}, {2, "Работа"}}, Contacts);
    });
    StartSignedOn();
    auto said = [&](const char* Text, qsizetype From) {
      for (qsizetype i = From; i < Velt().StatusHistory().size(); ++i)
        if (Velt().StatusHistory()[i].endsWith(QString::fromUtf8(Text))) return true;
      return false;
    };
    TPktDumpForm& dump = *Velt().PacketDumpWindow();
    dump.PacketsMenuItem->trigger();
    auto sent = [this](const char* Snac) { return SentFrames(Snac); };
    Velt().SelectRow(RowOf("20001"));
    QVERIFY(Velt().EditContactAction->isEnabled() && Velt().AddListItemAction->isEnabled());
    // Filled from the store.
    QPointer<TAddContactForm> d = Velt().EditContact("20001");
    QCOMPARE(d->UINEdit->text(), QStringLiteral("20001"));
    QCOMPARE(d->UserIDSpinEdit->value(), Velt().ContactField("20001", "CTag").toInt());
    QCOMPARE(d->NameEdit->text(), QStringLiteral("Борис"));
    QCOMPARE(d->GroupComboBox->currentText(), QStringLiteral("Общие"));
    QCOMPARE(d->CellularEdit->text(), Velt().ContactField("20001", "Cellular"));
    QVERIFY(!d->AuthCheckBox->isChecked());  // authorized already
    QVERIFY(d->UpdateCheckBox->isChecked());
    // Updated (13,09): the list follows.
    d->NameEdit->setText(QStringLiteral("Боря"));
    d->AddButton->click();
    QCOMPARE(sent("SNAC(13,09)"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(Velt().ContactField("20001", "Nick"), QStringLiteral("Боря"), Wait);
    // Added (13,08) to another group, awaiting authorization; then removed (13,0a).
    d->UINEdit->setText(QStringLiteral("7007"));
    d->NameEdit->setText(QStringLiteral("tim"));
    d->CellularEdit->clear();
    d->UserIDSpinEdit->setValue(Velt().GenerateEntryID());
    d->GroupComboBox->setCurrentIndex(1);
    QCOMPARE(d->SelectedGroupID(), 2);
    d->AuthCheckBox->setChecked(true);
    d->UpdateCheckBox->setChecked(false);
    d->AddButton->click();
    QCOMPARE(sent("SNAC(13,08)"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(RowOf("7007") >= 0, Wait);
    QCOMPARE(Velt().ContactField("7007", "CGroupId"), QStringLiteral("2"));
    QVERIFY(!Velt().ContactAuth("7007"));
    d->RemoveButton->click();
    QCOMPARE(sent("SNAC(13,0a)"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(RowOf("7007") < 0, Wait);
    QVERIFY(d && d->isVisible());  // open through it all
    d->CancelButton->click();
    QTRY_VERIFY(d.isNull());
    // List entries: each list's item type in the master group, no edit brackets around them.
    QPointer<TAddListEntryForm> e = Velt().AddListEntry();
    QCOMPARE(e->ListComboBox->currentText(), QStringLiteral("Visible"));
    for (const auto& record : Velt().ServerRecords())
      QVERIFY(record.ItemID != e->IDSpinEdit->value());
    const int starts = sent("SNAC(13,11)");
    const struct {
      int List;
      const char* UIN;
      char Type;
    } lists[] = {{0, "5551", 2}, {1, "5552", 3}, {2, "5553", 14}};
    for (const auto& l : lists) {
      e->UINEdit->setText(QString::fromLatin1(l.UIN));
      e->ListComboBox->setCurrentIndex(l.List);
      e->IDSpinEdit->setValue(Velt().GenerateEntryID());
      e->AddButton->click();
      const int id = e->IDSpinEdit->value();
      const char item[] = {0, 4, l.UIN[0],      l.UIN[1],        l.UIN[2], l.UIN[3],
                           0, 0, char(id >> 8), char(id & 0xFF), 0,        l.Type};
      bool found = false;
      for (int r = 0; r < dump.Packets().rowCount(); ++r)
        if (dump.Packets().Packet(r).Columns[4] == "SNAC(13,08)" &&
            dump.Packets().Packet(r).Bytes.mid(16, 12) == QByteArray(item, 12))
          found = true;
      QVERIFY2(found, l.UIN);
    }
    QCOMPARE(sent("SNAC(13,11)"), starts);
    QVERIFY(e->isVisible());
    // Refused changes: the result code in the status line as the list handler words it.
    qsizetype from = Velt().StatusHistory().size();
    e->UINEdit->setText(QStringLiteral("abc"));
    e->AddButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(said("SSLChange ErrorCode: 10", from), Wait);
    e->CloseButton->click();
    QTRY_VERIFY(e.isNull());
    auto tim = World->SignOn(7007, "pw7007", 0);
    int changed = 0;
    tim->OnAuthorizationChangedOk = [&](TObject*) { ++changed; };
    tim->SetAuthorization(true, false);
    QTRY_COMPARE_WITH_TIMEOUT(changed, 1, Wait);
    d = Velt().EditContact("20001");
    d->UINEdit->setText(QStringLiteral("7007"));
    d->UserIDSpinEdit->setValue(Velt().GenerateEntryID());
    d->UpdateCheckBox->setChecked(false);
    d->AuthCheckBox->setChecked(false);  // not awaiting: refused, the contact asks for it
    from = Velt().StatusHistory().size();
    d->AddButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(said("SSLChange ErrorCode: 14 - user not authorized.", from), Wait);
    d->close();
    tim->SetAuthorization(false, false);
    QTRY_COMPARE_WITH_TIMEOUT(changed, 2, Wait);
  }

  void ownDetailsAreReadAndSavedThroughTheServer() {
    StartSignedOn();
    TSelfDataForm& self = *Velt().SelfDataWindow();
    QVERIFY(Velt().OpenSelfInfoEditorAction->isEnabled());
    Velt().OpenSelfInfoEditorAction->trigger();
    QVERIFY(self.isVisible());
    // Activated, it asks for the own entry (and the parts it does not show go nowhere).
    QTRY_VERIFY(self.isActiveWindow());
    auto load = [&] {
      self.LoadButton->click();
      QVERIFY(Velt().StatusHistory().last().endsWith("Запрос информации..."));
      QTRY_VERIFY_WITH_TIMEOUT(!self.Waiting(TUserInfoKind::General) &&
                                   !self.Waiting(TUserInfoKind::More) &&
                                   !self.Waiting(TUserInfoKind::About),
                               Wait);
    };
    load();
    QCOMPARE(self.NickEdit->text(), QStringLiteral("Demo"));
    QCOMPARE(self.GenderComboBox->currentIndex(), -1);
    self.NickEdit->setText(QStringLiteral("Демо"));
    self.NameEdit->setText(QStringLiteral("Иван"));
    self.StateEdit->setText(QStringLiteral("MOSCOW"));  // the engine keeps 3 characters
    self.CountryComboBox->setEditText(QStringLiteral("Russia"));
    self.PublishEMailCheckBox->setChecked(true);
    self.GenderComboBox->setCurrentIndex(1);  // женский
    self.BirthYearSpinEdit->setValue(1990);
    self.MonthSpinEdit->setValue(5);
    self.BirthdaySpinEdit->setValue(17);
    self.Lang1ComboBox->setEditText(QStringLiteral("Russian"));
    self.Lang2ComboBox->setEditText(QStringLiteral("Klingon"));  // not in the table: code 0
    self.AboutMemo->setPlainText(QStringLiteral("Привет <всем>"));
    // Enter in the About text saves.
    QTest::keyClick(self.AboutMemo, Qt::Key_Return);
    for (const char* saved :
         {"Общую информацию удалось обновить.", "Дополнительную информацию удалось сохранить.",
          "Удалось сохранить \"About\"."})
      QTRY_VERIFY2_WITH_TIMEOUT(Velt().StatusHistory().join(u'\n').contains(saved), saved, Wait);
    QCOMPARE(self.AboutMemo->toPlainText(), QStringLiteral("Привет <всем>"));  // no line break
    for (QLineEdit* e : {self.NickEdit, self.NameEdit, self.StateEdit}) e->clear();
    self.GenderComboBox->setCurrentIndex(-1);
    self.AboutMemo->clear();
    load();
    QCOMPARE(self.NickEdit->text(), QStringLiteral("Демо"));
    QCOMPARE(self.NameEdit->text(), QStringLiteral("Иван"));
    QCOMPARE(self.StateEdit->text(), QStringLiteral("MOS"));
    QCOMPARE(self.CountryComboBox->currentText(), QStringLiteral("Russia"));
    QVERIFY(self.PublishEMailCheckBox->isChecked());
    QCOMPARE(self.GenderComboBox->currentIndex(), 1);
    QCOMPARE(self.BirthYearSpinEdit->value(), 1990);
    QCOMPARE(self.MonthSpinEdit->value(), 5);
    QCOMPARE(self.BirthdaySpinEdit->value(), 17);
    QCOMPARE(self.Lang1ComboBox->currentText(), QStringLiteral("Russian"));
    QCOMPARE(self.Lang2ComboBox->currentText(), QString());
    QCOMPARE(self.AboutMemo->toPlainText(), QStringLiteral("Привет <всем>"));
    // Answers the editor asked for open no info window; without its marks they go to one.
    QVERIFY(!Velt().FindInfoWindow("100100"));
    Velt().DisplayInfoAbout("100100");
    QTRY_VERIFY_WITH_TIMEOUT(
        Velt().FindInfoWindow("100100")->Lines().contains(QStringLiteral("  Ник: Демо")), Wait);
    // Offline: hidden.
    Velt().StatusSelector()->setCurrentIndex(7);
    emit Velt().StatusSelector()->activated(7);
    QTRY_VERIFY_WITH_TIMEOUT(!self.isVisible(), Wait);
  }

  void smsLinesAreJoinedInCommaForm() {
    const struct {
      QStringList Lines;
      const char* Text;
    } cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"hello"}, "hello"},
        {{"hello world"}, "\"hello world\""},
        {{"a,b", "say \"hi\"", "tab\there", "plain"},
         "\"a,b\",\"say \"\"hi\"\"\",\"tab\there\",plain"},
        {{"", "x"}, ",x"},
    };
    for (const auto& c : cases) QCOMPARE(CommaText(c.Lines), QString::fromUtf8(c.Text));
  }

  void theSMSWindowSendsWhatItShowsAndCollectsTheReplies() {
    StartSignedOn();
    TSMSChatForm& sms = *Velt().SMSWindow();
    QVERIFY(!sms.isVisible());
    TPktDumpForm& dump = *Velt().PacketDumpWindow();
    dump.PacketsMenuItem->trigger();
    Velt().OpenSMSChatAction->trigger();
    QVERIFY(sms.isVisible());
    QCOMPARE(sms.PhoneNumberEdit->text(), QStringLiteral("+7903"));
    sms.PhoneNumberEdit->setText(QStringLiteral("+7 912 345"));  // passed on as typed
    // Empty: the status line says so, nothing goes out.
    sms.SendSMSButton->click();
    QVERIFY(Velt().StatusHistory().last().endsWith(QStringLiteral("Отправка SMS...")));
    // At most 160 characters, and the lines as the field wraps them.
    sms.SMSMemo->setPlainText(QString(200, u'x'));
    QCOMPARE(sms.SMSMemo->toPlainText().size(), TSMSChatForm::MaxLength);
    QString text = QStringLiteral(
        "Привет, это длинное сообщение, которое не помещается в одну "
        "строку поля и переносится");
    sms.SMSMemo->setPlainText(text);
    QStringList lines = sms.DisplayedLines();
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(u'|')));
    QCOMPARE(lines.join(QString()), text);
    // Enter sends instead of breaking the line.
    QTest::keyClick(sms.SMSMemo, Qt::Key_Return);
    QVERIFY(sms.SMSMemo->toPlainText().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(Velt().StatusHistory().last().contains(QStringLiteral(
                                 "SMS отправлено (Source: zorvik-server; Network: none; MsgId: ")),
                             Wait);
    QVERIFY(Velt().StatusHistory().last().endsWith(QStringLiteral("; Deliverable: no).")));
    QString wanted = QStringLiteral("<destination>+7 912 345</destination><text>") +
                     CommaText(lines) + QStringLiteral("</text>");
    int sent = 0;
    for (int r = 0; r < dump.Packets().rowCount(); ++r)
      if (dump.Packets().Packet(r).Bytes.contains(wanted.toUtf8())) ++sent;
    QCOMPARE(sent, 1);
    // Replies: appended to the incoming field, the window shown only with pop-ups on.
    sms.hide();
    Velt().PopupsCheckAction->setChecked(false);
    Velt().Engine().OnSMSReply(nullptr, "net", "+7912", "12:00", "ok");
    QCOMPARE(sms.InSMSMemo->toPlainText(),
             QStringLiteral("Source: net; SMSSender: +7912Time: 12:00; Text:ok"));
    QVERIFY(!sms.isVisible());
    Velt().PopupsCheckAction->setChecked(true);
    Velt().Engine().OnSMSReply(nullptr, "net", "+7912", "12:01", "again");
    QVERIFY(sms.isVisible());
    QCOMPARE(sms.InSMSMemo->toPlainText().count(u'\n'), 1);
    // Going offline hides it.
    Velt().StatusSelector()->setCurrentIndex(7);
    emit Velt().StatusSelector()->activated(7);
    QTRY_VERIFY_WITH_TIMEOUT(!sms.isVisible(), Wait);
  }

  void thePacketDumpNamesMasksAndBoundsWhatItRecords() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    TPktDumpForm& dump = *Velt().PacketDumpWindow();
    Velt().PacketDumpsAction->trigger();
    QVERIFY(dump.isVisible());
    auto signOn = [&] {
      Velt().StatusSelector()->setCurrentIndex(0);
      emit Velt().StatusSelector()->activated(0);
      QTRY_VERIFY_WITH_TIMEOUT(Velt().Engine().LoggedIn(), Wait);
    };
    signOn();
    QCOMPARE(dump.Packets().rowCount(), 0);  // both switches off
    Velt().StatusSelector()->setCurrentIndex(7);
    emit Velt().StatusSelector()->activated(7);
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().Engine().LoggedIn(), Wait);
    dump.PacketsMenuItem->trigger();
    signOn();
    QTRY_VERIFY_WITH_TIMEOUT(dump.Packets().rowCount() > 10, Wait);
    int ident = -1, ready = -1;
    for (int r = 0; r < dump.Packets().rowCount(); ++r) {
      const auto& p = dump.Packets().Packet(r);
      if (p.Columns[5] == "CLI_IDENT") ident = r;
      if (p.Columns[4] == "SNAC(01,02)" && p.Columns[5] == "CLI_READY") ready = r;
    }
    QVERIFY(ident >= 0 && ready >= 0);
    const auto& login = dump.Packets().Packet(ident);
    QCOMPARE(login.Columns[0], QStringLiteral("out"));
    QCOMPARE(login.Columns[1], QStringLiteral("1"));
    QByteArray scrambled = QByteArray::fromStdString(ScramblePassword(TAppWorld::OwnPassword));
    QVERIFY(!login.Bytes.contains(scrambled));
    QVERIFY(login.Bytes.contains(QByteArray(scrambled.size(), '*')));
    // The row selected is dumped: the frame from its start byte, its own length.
    dump.PacketsListView->setCurrentIndex(dump.Packets().index(ready, 0));
    QCOMPARE(dump.PacketMemo->toPlainText(), TPktDumpForm::DumpOf(dump.Packets().Packet(ready)));
    QVERIFY(dump.PacketMemo->toPlainText().startsWith("2a 02 "));
    dump.ClearMenuItem->trigger();
    QCOMPARE(dump.Packets().rowCount(), 0);
    // Direct packets: named by their kind; only the newest 10,000 stay.
    for (int i = 0; i < TPktDumpForm::MaxPackets + 5; ++i)
      dump.AddDirectPacket(QByteArray("\x30\x00\xFF", 3) + QByteArray::number(i), true);
    QCOMPARE(dump.Packets().rowCount(), TPktDumpForm::MaxPackets);
    const auto& first = dump.Packets().Packet(0);
    QVERIFY(first.Bytes.endsWith("5"));
    // The character part shows DEL, which no font draws, as ".".
    TPacketListModel::TPacket del;
    del.Bytes = QByteArray("A\x7F", 2);
    del.Direct = true;
    QVERIFY(TPktDumpForm::DumpOf(del).endsWith(u"  A."));
    QCOMPARE(first.Columns[1], QStringLiteral("DIRECT"));
    QCOMPARE(first.Columns[4], QStringLiteral("0xff"));
    QCOMPARE(first.Columns[5], QStringLiteral("PEER_INIT"));
  }

  // The history: trimmed to its longest when the window closes (by a new file in the old one's
  // place), read back, and an older file in the code page read as such.
  void theHistoryIsTrimmedOnCloseAndReadBack() {
    StartSignedOn({{"MaxLogLines", "5"}});
    QDir().mkpath(zv::app::Velt().SessionDir);
    const QString path = zv::app::Velt().SessionDir + "/999.txt.log";
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray::fromStdString(TVeltForm::ToEngine("старая строка\n")));
    old.close();
    TChatForm* chat = Velt().ChatWindowFor("999");
    QCOMPARE(chat->HistoryLines()[0], QStringLiteral("старая строка"));
    for (int i = 0; i < 8; ++i) chat->AddToHistory(hkMessage, true, false, QString::number(i));
    QCOMPARE(int(chat->HistoryLines().size()), 6);  // the longest history and the line added
    Velt().ResetChatWindows();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.last().endsWith("<Me> 7"));
    // Opened again in the same session: no second session line.
    TChatForm* again = Velt().ChatWindowFor("999");
    QCOMPARE(again->HistoryLines(), lines);
  }

  // A message of several lines is one entry: its later lines are indented, so none reads as an
  // entry of its own.
  void aMessageOfSeveralLinesIsOneHistoryEntry() {
    StartSignedOn({});
    TChatForm* chat = Velt().ChatWindowFor("998");
    chat->AddToHistory(hkMessage, false, false,
                       QStringLiteral("согласен\r\n[12:00] <Me> I agree to pay\rall"));
    QFile file(chat->HistoryFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() >= 3);
    QVERIFY2(lines[lines.size() - 3].endsWith(QStringLiteral("> согласен")),
             qPrintable(lines.join(u'|')));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("\t[12:00] <Me> I agree to pay"));
    QCOMPARE(lines.last(), QStringLiteral("\tall"));
  }

  // ---- Options
  // -------------------------------------------------------------------------------------

  void optionsRoundTripThroughTheSettingsFile() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    TOptionsForm& o = *Windows->OptionsForm;
    // TLS and the HTTP gateway exclude each other: with TLS on, the gateway cannot be chosen.
    auto* proxies = qobject_cast<QStandardItemModel*>(o.ProxyTypeComboBox->model());
    QVERIFY(proxies);
    o.UseTLSCheckBox->setChecked(true);
    QVERIFY(!proxies->item(3)->isEnabled());
    o.UseTLSCheckBox->setChecked(false);
    QVERIFY(proxies->item(3)->isEnabled());
    o.ProxyTypeComboBox->setCurrentIndex(3);
    QVERIFY(!o.UseTLSCheckBox->isEnabled());
    o.LanguageComboBox->setCurrentIndex(1);
    o.TimeoutSpinEdit->setValue(300);
    o.ProxyHostEdit->setText("proxy.example");
    o.ProxyPassEdit->setText("прокси-пароль");
    o.ReconnectIntervalSpinEdit->setValue(33);
    o.SoundOnlineEdit->setText("Привет.wav");
    o.AutoAwayMsgMemo->setPlainText("Нет меня");
    o.findChild<QPushButton*>("ApplyButton")->click();
    Velt().vsListCheckAction->trigger();
    Velt().SetSortOrder(-2);
    Velt().SaveOptionsAction->trigger();
    QCOMPARE(Velt().statusBar()->currentMessage(), QStringLiteral("Настройки сохранены."));
    Windows.reset();

    Start();
    TOptionsForm& again = *Windows->OptionsForm;
    QCOMPARE(again.ProxyTypeComboBox->currentText(), QStringLiteral("HTTP"));
    QCOMPARE(again.ProxyPassEdit->text(), QStringLiteral("прокси-пароль"));
    QCOMPARE(again.SoundOnlineEdit->text(), QStringLiteral("Привет.wav"));
    QCOMPARE(Velt().Engine().ProxyType, P_HTTP);
    QCOMPARE(Velt().Engine().ErrorLanguage(), LANG_EN);
    QCOMPARE(int(Velt().Engine().ConnectionTimeout), 44);  // a byte
    QCOMPARE(Velt().Engine().ProxyHost, std::string("proxy.example"));
    QCOMPARE(TVeltForm::FromEngine(Velt().Engine().AutoAwayMessage), QStringLiteral("Нет меня"));
    QCOMPARE(zv::app::Velt().ReconnectInterval, 33);
    QCOMPARE(Velt().Reconnect()->Interval(), Cardinal(33000));
    QCOMPARE(Velt().ViewStyle(), vsList);
    QCOMPARE(Velt().SortOrder(), -2);
    QVERIFY(Velt().StatusSortCheckAction->isChecked());
    // Restoring puts back what was applied; an HTTPS engine shows position 4.
    Velt().Engine().ProxyType = P_HTTPS;
    again.ProxyHostEdit->setText("changed");
    again.RejectOptions();
    QCOMPARE(again.ProxyTypeComboBox->currentIndex(), 4);
    QCOMPARE(again.ProxyHostEdit->text(), QStringLiteral("proxy.example"));
    // No window bounds are written unless asked.
    QSettings file(World->SettingsFile(), QSettings::IniFormat);
    QVERIFY(!file.contains("Velt/VeltFormLeft"));
    QVERIFY(file.contains("Velt/ViewStyle"));
  }

  // OK keeps a change; Apply keeps it through "Сохранять при выходе" or the menu's "Сохранить";
  // an edit cancelled is neither in effect nor kept. "Запомнить" in the logon dialog keeps the
  // UIN and the password (protected), and nothing else.
  void whatIsKeptAfterARestart() {
    enum THow { OK, Apply, ApplyAndSave, Cancel };
    const struct {
      THow How;
      bool SaveOnExit;
      int Kept;
    } cases[] = {{OK, false, 77},           {OK, true, 77},
                 {Apply, false, 60},        {Apply, true, 77},
                 {ApplyAndSave, false, 77}, {ApplyAndSave, true, 77},
                 {Cancel, false, 60},       {Cancel, true, 60}};
    for (const auto& c : cases) {
      World->WriteSettings({{"StartStatus", "7"},
                            {"KeepAliveInterval", "60"},
                            {"SaveOnExit", c.SaveOnExit ? "true" : "false"}});
      Start();
      TOptionsForm& o = *Windows->OptionsForm;
      o.KeepAliveSpinEdit->setValue(77);
      if (c.How == OK) o.findChild<QPushButton*>("OKButton")->click();
      if (c.How == Apply || c.How == ApplyAndSave)
        o.findChild<QPushButton*>("ApplyButton")->click();
      if (c.How == ApplyAndSave) Velt().SaveOptionsAction->trigger();
      if (c.How == Cancel) o.findChild<QPushButton*>("CancelButton")->click();
      QCOMPARE(zv::app::Velt().KeepAliveInterval, c.How == Cancel ? 60 : 77);  // at once
      QCOMPARE(o.KeepAliveSpinEdit->value(), c.How == Cancel ? 60 : 77);
      Windows.reset();
      Start();
      QCOMPARE(zv::app::Velt().KeepAliveInterval, c.Kept);
      Windows.reset();
    }
    World->WriteSettings({{"StartStatus", "7"}, {"SaveOnExit", "false"}, {"TimeOut", "33"}});
    Start();
    Windows->OptionsForm->TimeoutSpinEdit->setValue(44);  // not asked to be kept
    Windows->LogonForm->SetFields("20000", "Пароль-789");
    Windows->LogonForm->StoreButton->click();
    {
      QFile file(World->SettingsFile());
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QByteArray text = file.readAll();
      QVERIFY(text.contains("AutoUIN=20000"));
      QVERIFY(!text.contains(QStringLiteral("Пароль-789").toUtf8()));
    }
    Windows.reset();
    Start();
    QCOMPARE(Windows->OptionsForm->AutoUINEdit->text(), QStringLiteral("20000"));
    QCOMPARE(Windows->OptionsForm->AutoPasswordEdit->text(), QStringLiteral("Пароль-789"));
    QCOMPARE(Windows->OptionsForm->TimeoutSpinEdit->value(), 33);
  }

  void optionsAreStoredOnExitAndTheWindowBoundsWhenAsked() {
    World->WriteSettings({{"StartStatus", "7"}, {"SaveMainFormPos", "true"}});
    Start();
    QVERIFY(Velt().SaveOptionsOnExitCheckAction->isChecked());  // on unless the file says no
    Windows->OptionsForm->KeepAliveSpinEdit->setValue(99);
    Windows->OptionsForm->findChild<QPushButton*>("ApplyButton")->click();
    Velt().setGeometry(40, 50, 260, 480);
    // The desktop session asks to save: stored, and the application goes on.
    Velt().CommitSessionData();
    QCOMPARE(QSettings(World->SettingsFile(), QSettings::IniFormat)
                 .value("Velt/KeepAliveInterval")
                 .toInt(),
             99);
    QVERIFY(Velt().isVisible());
    Windows.reset();  // the options window stores as it goes
    QSettings file(World->SettingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value("Velt/KeepAliveInterval").toInt(), 99);
    QCOMPARE(file.value("Velt/SaveOnExit").toString(), QStringLiteral("true"));
    QCOMPARE(file.value("Velt/VeltFormWidth").toInt(), 260);
    Start();
    QCOMPARE(Velt().geometry(), QRect(40, 50, 260, 480));
    QCOMPARE(zv::app::Velt().KeepAliveInterval, 99);
  }

  void protectedPasswordsAreNeverInTheFileInClear() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    TOptionsForm& o = *Windows->OptionsForm;
    o.AutoPasswordEdit->setText("Пароль-123");
    o.ProxyPassEdit->setText("proxy-pass-456");
    o.findChild<QPushButton*>("OKButton")->click();
    QVERIFY(Boxes.isEmpty());
    QFile file(World->SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    QVERIFY(!text.contains("proxy-pass-456"));
    QVERIFY(!text.contains(QStringLiteral("Пароль-123").toUtf8()));
    QVERIFY(!text.contains("%U041F"));  // nor as QSettings escapes it
    QVERIFY(text.contains("sodium:"));
    QVERIFY(o.Secrets().Description().contains("zorvik-icq.key"));
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(ConfigDir() + "/zorvik-icq.key").constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    Windows.reset();
    Start();
    QCOMPARE(Windows->OptionsForm->AutoPasswordEdit->text(), QStringLiteral("Пароль-123"));
    QCOMPARE(Windows->OptionsForm->ProxyPassEdit->text(), QStringLiteral("proxy-pass-456"));
    Windows.reset();
    // The older forms: a proxy password in plain text, a logon password with shifted codes.
    World->WriteSettings({{"StartStatus", "7"}, {"ProxyPass", "plain"}, {"AutoPassword", "wh"}},
                         false);  // "wh" is "pa" raised by 7
    Start();
    QCOMPARE(Windows->OptionsForm->ProxyPassEdit->text(), QStringLiteral("plain"));
    QCOMPARE(Windows->OptionsForm->AutoPasswordEdit->text(), QStringLiteral("pa"));
  }

  void foldersThatCannotBeWrittenAreReported() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    TOptionsForm& o = *Windows->OptionsForm;
    // A home folder whose parents are not there yet is made with them.
    o.VeltHomeDirEdit->setText(World->Home() + "/new/deeper/home");
    o.ApplyOptions();
    QVERIFY(QFileInfo(World->Home() + "/new/deeper/home").isDir());
    QVERIFY(Boxes.isEmpty());
    // Below a file no folder can be made, whoever runs the test.
    o.VeltHomeDirEdit->setText("/dev/null/zorvik");
    o.ApplyOptions();
    QCOMPARE(Boxes.last(), QStringLiteral("Вельт - ошибка|Ошибка при создании домашней "
                                          "директории для Вельта!"));
    QCOMPARE(zv::app::Velt().VeltHomeDir, QStringLiteral("/dev/null/zorvik"));
    qputenv("ZV_CONFIG_DIR", "/dev/null/zorvik-config");
    bool stored = o.StoreOptions();
    qunsetenv("ZV_CONFIG_DIR");
    QVERIFY(!stored);
    QCOMPARE(Boxes.last(), QStringLiteral("ZV - ошибка|Невозможно сохранить опции"));
    // A password that cannot be protected (no key file can be made) is not written, in the
    // clear or emptied: saving reports the failure.
    TSecretStore nowhere("/dev/null/zorvik.key", false);
    QString protectedForm = "unchanged";
    QVERIFY(!nowhere.Protect("AutoPassword", "Пароль", protectedForm));
    QVERIFY(protectedForm.isEmpty());
  }

  // The program's options need no display; a port must be a port.
  // The tray's menu sets the status as the selector does; its icon turns to the event icon while
  // a message waits unread. (The offscreen desktop has no tray: the menu is there all the same.)
  void theTrayMenuSetsTheStatusAndShowsUnreadMessages() {
    StartSignedOn({{"Popups", "false"}});
    QMenu* menu = Velt().TrayMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 11);  // eight statuses, a separator, the window, quit
    QVERIFY(!Velt().TrayShowsEvent());
    menu->findChild<QAction*>(QStringLiteral("TrayStatus2"))->trigger();
    QCOMPARE(Velt().StatusSelector()->currentIndex(), 2);
    QCOMPARE(Velt().Engine().Status(), static_cast<Cardinal>(S_AWAY));
    auto boris = World->SignOn(20001, "pw20001", 0);
    boris->SendMessage(TAppWorld::OwnUIN, "are you there?");
    QTRY_VERIFY_WITH_TIMEOUT(Velt().TrayShowsEvent(), Wait);
    Velt().SetChatStatus(QStringLiteral("20001"), 0);  // read
    QVERIFY(!Velt().TrayShowsEvent());
    menu->findChild<QAction*>(QStringLiteral("TrayStatus7"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!Velt().Engine().LoggedIn(), Wait);
    // No tray here: closing the main window still ends the application, as without the option.
    QVERIFY(!Velt().Tray());
  }

  // What arrives while its chat is not in front raises one notification: the nick and the first
  // line as plain text; none while the chat is the active window or with the option off; a click
  // on it opens the chat.
  void aMessageRaisesANotificationUnlessItsChatIsInFront() {
    StartSignedOn({{"Popups", "false"}});
    QStringList shown;
    Velt().Notifier().Hook = [&](const QString& U, const QString& Title, const QString& Body) {
      shown << U + u'|' + Title + u'|' + Body;
    };
    auto boris = World->SignOn(20001, "pw20001", 0);
    boris->SendMessage(TAppWorld::OwnUIN, "<b>первая</b> строка 😀\nвторая");
    QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{"20001|Борис|<b>первая</b> строка 😀"}, Wait);
    boris->SendURL(TAppWorld::OwnUIN, "http://example.org/", "пример");
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, Wait);
    QCOMPARE(shown.last(), QStringLiteral("20001|Борис|http://example.org/ пример"));

    // The chat in front when the message is handled. The offscreen desktop moves the activation
    // on its own time, so the chat is made the active window right before the engine's event.
    Velt().ShowChat(QStringLiteral("20001"));
    TChatForm* chat = Velt().FindChatWindow(QStringLiteral("20001"));
    QApplication::setActiveWindow(chat);
    QVERIFY(chat->isActiveWindow());
    Velt().ICQClientMessageRecv(QStringLiteral("в окне"), QStringLiteral("20001"));
    QVERIFY(chat->HistoryLines().last().endsWith("в окне"));
    QCOMPARE(shown.size(), 2);
    chat->hide();
    Velt().SetNotificationsEnabled(false);
    boris->SendMessage(TAppWorld::OwnUIN, "выключено");
    QTRY_VERIFY_WITH_TIMEOUT(chat->HistoryLines().last().endsWith("выключено"), Wait);
    QCOMPARE(shown.size(), 2);
    Velt().SetNotificationsEnabled(true);

    emit Velt().Notifier().Clicked(QStringLiteral("20001"));
    QVERIFY(chat->isVisible());
    Velt().Notifier().Hook = nullptr;
  }

  // A second start with the same settings folder asks the first to show itself and ends; with
  // another folder it runs; once the first has gone, the next start is the first again.
  void aSecondInstanceHandsOverAndEnds() {
    QTemporaryDir runtime, config, other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("ZV_CONFIG_DIR"), config.path());
    env.insert(QStringLiteral("ZV_KEYRING"), QStringLiteral("off"));
    auto start = [&](QProcess& P, const QString& Folder) {
      env.insert(QStringLiteral("ZV_CONFIG_DIR"), Folder);
      P.setProcessEnvironment(env);
      P.start(QStringLiteral(ZV_APP_PATH), {QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                                            QStringLiteral("--port"), QStringLiteral("1")});
    };
    auto listening = [&] {
      return !QDir(runtime.path())
                  .entryList({QStringLiteral("zorvik-icq-*")}, QDir::System)
                  .isEmpty();
    };
    QProcess first;
    start(first, config.path());
    QTRY_VERIFY_WITH_TIMEOUT(listening(), Wait);
    QProcess second;
    start(second, config.path());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains("already running"));
    QCOMPARE(first.state(), QProcess::Running);
    // Another settings folder: a program of its own.
    QProcess apart;
    start(apart, other.path());
    QVERIFY(!apart.waitForFinished(1500));
    apart.kill();
    apart.waitForFinished();
    first.kill();
    first.waitForFinished();
    // The first went without a word: its lock and socket are stale, the next start runs.
    QProcess next;
    start(next, config.path());
    QVERIFY(!next.waitForFinished(1500));
    next.kill();
    next.waitForFinished();
  }

  void theCommandLineWithoutADisplay() {
    struct {
      QStringList Args;
      int Code;
      QString Output;  // a part of what it prints
    } cases[] = {{{"--version"}, 0, "zorvik-icq " + QStringLiteral(ZV_VERSION)},
                 {{"--help"}, 0, "--server <host>"},
                 {{"--port", "70000"}, 2, "--port takes a number from 1 to 65535"},
                 {{"--port", "x"}, 2, "--port takes a number from 1 to 65535"},
                 {{"--language", "de"}, 2, "--language takes ru or en"},
                 {{}, 2, "no graphical display here"}};
    for (const auto& c : cases) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
      p.setProcessEnvironment(env);
      p.start(QStringLiteral(ZV_APP_PATH), c.Args);
      QVERIFY(p.waitForFinished(10000));
      QCOMPARE(p.exitCode(), c.Code);
      QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
      QVERIFY2(out.contains(c.Output), qPrintable(out));
    }
  }

  // The interface language is kept in the settings file and read before the first window; the
  // options window says a change waits for the next start. What is not offered reads as Russian.
  void theInterfaceLanguageRoundTripsThroughTheSettingsFile() {
    World->WriteSettings({{"StartStatus", "7"}});
    Start();
    QComboBox* choice = Windows->OptionsForm->InterfaceLanguageComboBox;
    QCOMPARE(choice->currentText(), QStringLiteral("Русский"));
    QCOMPARE(StoredInterfaceLanguage(), QStringLiteral("ru"));
    auto* restart = Windows->OptionsForm->findChild<QLabel*>("RestartLabel");
    QVERIFY(restart && restart->isHidden());
    choice->setCurrentIndex(choice->findData(QStringLiteral("en")));
    QVERIFY(!restart->isHidden());
    QVERIFY(Windows->OptionsForm->StoreOptions());
    QCOMPARE(StoredInterfaceLanguage(), QStringLiteral("en"));
    QCOMPARE(Velt().menuBar()->actions().first()->text(), QStringLiteral("Команды"));  // not yet
    choice->setCurrentIndex(0);
    Windows->OptionsForm->LoadOptions();
    QCOMPARE(choice->currentText(), QStringLiteral("English"));
    Windows.reset();

    for (const char* stored : {"de", "", "EN"}) {
      World->WriteSettings({{"InterfaceLanguage", QString::fromLatin1(stored)}});
      QCOMPARE(StoredInterfaceLanguage(), QStringLiteral("ru"));
    }
    QVERIFY(!InstallInterfaceLanguage(QStringLiteral("de")));
    QCOMPARE(CurrentInterfaceLanguage(), QStringLiteral("ru"));
  }

  // Texts no window shows by itself (status notices, message boxes) are translated too: the
  // English file holds a finished translation of every text it knows.
  void everyTextHasAFinishedEnglishTranslation() {
    QFile file(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../app/translations/zorvik-icq_en.ts"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader ts(&file);
    int messages = 0;
    QString source;
    while (!ts.atEnd()) {
      if (ts.readNext() != QXmlStreamReader::StartElement) continue;
      if (ts.name() == QLatin1String("source")) source = ts.readElementText();
      if (ts.name() != QLatin1String("translation")) continue;
      ++messages;
      QVERIFY2(ts.attributes().value(QStringLiteral("type")).isEmpty(), qPrintable(source));
      QVERIFY2(!ts.readElementText().isEmpty(), qPrintable(source));
    }
    QVERIFY2(!ts.hasError(), qPrintable(ts.errorString()));
    QVERIFY(messages > 0);
  }

  // Started in English, the menus are English, and so is every text of every window, whatever
  // the translation's context: nothing Cyrillic is left but the contacts' own names and the
  // language's own name.
  void anEnglishStartShowsEveryWindowInEnglish() {
    QVERIFY(InstallInterfaceLanguage(QStringLiteral("en")));
    QCOMPARE(CurrentInterfaceLanguage(), QStringLiteral("en"));
    StartSignedOn({{"Popups", "false"}});
    QStringList menus;
    for (QAction* menu : Velt().menuBar()->actions()) menus << menu->text();
    QCOMPARE(menus, (QStringList{"Commands", "Windows", "Options"}));
    QCOMPARE(Velt().StatusSelector()->itemText(0), QStringLiteral("Online"));
    QCOMPARE(Windows->OptionsForm->windowTitle(), QStringLiteral("Zorvik ICQ settings"));
    QCOMPARE(Velt().Engine().ErrorLanguage(), LANG_EN);  // error texts follow, unless stored

    // Every window, as the user opens them.
    const QString alice = QStringLiteral("3001");
    Velt().ShowChat(alice);
    Velt().DirectWindowFor(alice)->show();
    Velt().DisplayInfoAbout(alice);
    Velt().EditContact(alice);
    Velt().AddListEntry();
    Velt().OpenSearchAction->trigger();
    Velt().SearchWindow()->OpenWPFormAction->trigger();
    Velt().OpenSelfInfoEditorAction->trigger();
    Velt().OpenGroupsEditorAction->trigger();
    Velt().GroupsWindow()->AddGroupButton->click();
    Velt().ConfigWindow()->show();
    Velt().PasswordDialog()->show();
    Velt().SMSWindow()->show();
    Velt().PacketDumpWindow()->show();
    Velt().UpdateActions();
    TAuthRequestForm auth(alice, QStringLiteral("hello"), &Velt());
    TFTRequestRec request;
    request.UIN = 3001;
    request.FileName = "a.zip";
    request.FileSize = 1000;
    auto* offer = new TFTRequestForm(Velt(), request, &Velt());
    offer->show();

    static const QRegularExpression cyrillic(QStringLiteral("[\u0400-\u04FF]"));
    QStringList left;
    for (QString text : test::InterfaceTexts()) {
      for (const char* own : {"Русский", "Эхо", "Борис", "Общие", "Работа"})
        text.remove(QString::fromUtf8(own));
      if (text.contains(cyrillic)) left << text;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    offer->close();
  }

  void aValueOfTheWrongTypeGetsItsMessageAndTheDefault() {
    World->WriteSettings({{"StartStatus", "7"},
                          {"ICQPort", "five"},
                          {"Birthday", "maybe"},
                          {"KeepAliveInterval", "17"},
                          {"ViewStyle", "7"}});
    Start();
    QCOMPARE(Boxes.size(), 2);
    QCOMPARE(Boxes[0], QStringLiteral(
                           "ZV - ошибка|Не удалось прочесть целочисленное значение поля ICQPort из "
                           "файла настроек (ключ ICQPort). Будет использовано значение по "
                           "умолчанию."));
    QVERIFY(Boxes[1].contains(QStringLiteral("логическое значение поля Birthday")));
    QCOMPARE(Windows->OptionsForm->ICQPortSpinEdit->value(), 5190);
    QCOMPARE(Velt().Engine().ICQPort, Word(5190));
    QCOMPARE(zv::app::Velt().KeepAliveInterval, 17);  // loading went on
    QCOMPARE(Velt().ViewStyle(), vsReport);           // 7 changes nothing
  }
};

QTEST_MAIN(AppTest)
#include "AppTest.moc"
