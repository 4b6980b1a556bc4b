/*
 * Sets up a self-contained world for application tests: temporary folders for settings, data and
 * downloads, a local server, and extra clients that sign on as contacts. The constructor redirects
 * the environment first and then brings the server up; the later methods all use that one server.
 * SetList and OfflineWaiting open its database file directly, while SignOn goes through its
 * network port. WriteSettings stores the same port for the application, so call it before the
 * application reads its settings. Two free functions stand apart: one collects the interface's
 * texts, the other runs the event loop until a condition holds.
 */
#include "tests/app/AppWorld.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QTabWidget>
#include <QWidget>
#include <stdexcept>

#include "app/SecretStore.h"
#include "app/VeltCommonUnit.h"
#include "net/TLS.h"
#include "platform/CodePage.h"
#include "server/ServerPackets.h"
#include "server/Storage.h"

namespace zv::test {

using server::TLV;

// Hidden widgets are included, since nothing here tests visibility. A dialog with a parent is
// reached twice, as a top-level widget and as a child, so its texts can appear twice. An entry
// looks like "QLabel: Nick".
QStringList InterfaceTexts() {
  QStringList out;
  auto add = [&out](const QObject* Object, const QString& Text) {
    if (!Text.isEmpty())
      out << QString::fromLatin1(Object->metaObject()->className()) + QStringLiteral(": ") + Text;
  };
  for (QWidget* top : QApplication::topLevelWidgets()) {
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    // findChildren leaves out the widget it is called on, so the window itself is put in front.
    widgets.prepend(top);
    for (QWidget* w : widgets) {
      if (w->isWindow()) add(w, w->windowTitle());
      add(w, w->toolTip());
      for (QAction* a : w->actions()) add(a, a->text());
      if (auto* l = qobject_cast<QLabel*>(w)) add(l, l->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b, b->text());
      if (auto* g = qobject_cast<QGroupBox*>(w)) add(g, g->title());
      if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i) add(t, t->tabText(i));
      if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable())
        for (int i = 0; i < c->count(); ++i) add(c, c->itemText(i));
      // A view may have no model yet. A header that yields an invalid variant becomes an empty
      // string, which add drops.
      if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model())
        for (int i = 0; i < v->model()->columnCount(); ++i)
          add(v, v->model()->headerData(i, Qt::Horizontal).toString());
    }
  }
  return out;
}

// Ready is tested before the deadline, so a condition that already holds gives true even with Ms
// at 0. The 20 ms limit on each pass lets the deadline be checked even while events keep arriving.
bool WaitForQt(const std::function<bool()>& Ready, int Ms) {
  QDeadlineTimer deadline(Ms);
  while (!Ready()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TAppWorld::TAppWorld() {
  if (!Dir.isValid()) throw std::runtime_error("no temporary folder");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(Dir.path() + QStringLiteral("/config")));
  qputenv("XDG_DATA_HOME", QFile::encodeName(Dir.path() + QStringLiteral("/data")));
  qputenv("ZV_KEYRING", "off");  // never the desktop keyring of whoever runs the tests
  QDir().mkpath(Dir.path() + QStringLiteral("/config"));
  QDir().mkpath(Dir.path() + QStringLiteral("/data"));
  // Received files go to the download folder the desktop names: a temporary one.
  QDir().mkpath(Dir.path() + QStringLiteral("/downloads"));
  {
    // The inner block closes the file at its end, which puts the line on disk before anything
    // looks up the download folder.
    QFile dirs(Dir.path() + QStringLiteral("/config/user-dirs.dirs"));
    if (dirs.open(QIODevice::WriteOnly))
      dirs.write("XDG_DOWNLOAD_DIR=\"" + QFile::encodeName(Dir.path()) + "/downloads\"\n");
  }
  const std::string cert = TLSCertFile(),
                    key = (Dir.path() + QStringLiteral("/tls-key.pem")).toStdString();
  // An empty result means success. The pair must exist before the server starts, because its
  // options name both files.
  if (!WriteSelfSigned(cert, key, "localhost").empty())
    throw std::runtime_error("no TLS certificate");
  FServer = std::make_unique<TServerRunner>([cert, key](server::TServerOptions& O) {
    // Port 0 lets the system pick a free port, so parallel test runs do not collide.
    O.TLSListen = "127.0.0.1:0";
    O.TLSCert = cert;
    O.TLSKey = key;
    // The tests sign the same account on dozens of times a minute, as no person does.
    O.Limits.SignOnsPerAccount = 1000;
  });
  FServer->AddUser(OwnUIN, OwnPassword, "Demo");
}

TAppWorld::~TAppWorld() = default;

void TAppWorld::AddAccount(std::uint32_t UIN, const std::string& Password,
                           const std::string& Nick) {
  // The directory keeps what clients send it: texts in the network code page.
  FServer->AddUser(UIN, Password, UTF8ToCodePage(Nick));
}

// Replaces the whole stored list of OwnUIN. The server is stopped while the database is edited,
// and the inner block closes the store before the server opens it again.
void TAppWorld::SetList(const std::vector<std::pair<std::uint16_t, std::string>>& Groups,
                        const std::vector<TListEntry>& Entries) {
  FServer->Stop();
  {
    server::TStorage store(FServer->DataDir() + "/zorvik-server.db");
    for (const auto& item : store.Items(OwnUIN)) store.DeleteItem(OwnUIN, item);
    for (const auto& [id, name] : Groups)
      store.AddItem(OwnUIN, server::TListItem{name, id, 0, 1, ""});
    // Item 0 is taken by the group records, so entries count from 1, across all groups. A type 0
    // entry in group 5 followed by a type 2 entry gives group 5 item 1, then group 0 item 2.
    std::uint16_t itemId = 1;
    for (const auto& e : Entries) {
      std::string tlvs;
      if (e.Type == 0) {
        tlvs += TLV(0x0131, e.Nick);
        // The value is empty: the presence of this field alone is the mark.
        if (e.AwaitingAuth) tlvs += TLV(0x0066, "");
        if (!e.Cellular.empty()) tlvs += TLV(0x013A, e.Cellular);
      }
      store.AddItem(OwnUIN, server::TListItem{std::to_string(e.UIN),
                                              e.Type == 0 ? e.GroupId : std::uint16_t{0}, itemId++,
                                              e.Type, tlvs});
    }
  }
  FServer->Start();
}

// Unlike SetList, this reads the database without stopping the server, so connected clients stay
// signed on.
std::size_t TAppWorld::OfflineWaiting(std::uint32_t UIN) {
  server::TStorage store(FServer->DataDir() + "/zorvik-server.db");
  return store.Offline(UIN).size();
}

QString TAppWorld::SettingsFile() const { return app::SettingsFilePath(); }

void TAppWorld::WriteSettings(const std::vector<std::pair<QString, QString>>& Values,
                              bool WithPassword) {
  // The folder has to exist before the key file and the settings file are placed in it.
  QDir().mkpath(app::ConfigDir());
  QSettings settings(SettingsFile(), QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("Velt"));
  settings.setValue(QStringLiteral("ICQServer"), QStringLiteral("127.0.0.1"));
  settings.setValue(QStringLiteral("ICQPort"), FServer->Port());
  settings.setValue(QStringLiteral("AutoUIN"), QString::number(OwnUIN));
  settings.setValue(QStringLiteral("DisableDirectConnections"), true);
  if (WithPassword) {
    app::TSecretStore secrets(app::ConfigDir() + QStringLiteral("/zorvik-icq.key"), false);
    QString stored;
    secrets.Protect(QStringLiteral("AutoPassword"), QString::fromLatin1(OwnPassword), stored);
    settings.setValue(QStringLiteral("AutoPassword"), stored);
  }
  // Written last, so a caller's value replaces a default of the same name, for example
  // DisableDirectConnections. Names are relative to the Velt group.
  for (const auto& [name, value] : Values) settings.setValue(name, value);
  settings.endGroup();
  settings.sync();
}

// The caller owns the returned client, which is signed on and ready to receive. On a timeout this
// throws, and the client is destroyed with it.
std::unique_ptr<TICQClient> TAppWorld::SignOn(std::uint32_t UIN, const std::string& Password,
                                              Cardinal Status, bool Direct) {
  auto engine = std::make_unique<TICQClient>();
  engine->ICQServer = "127.0.0.1";
  engine->ICQPort = FServer->Port();
  engine->UIN = UIN;
  engine->Password = Password;
  engine->DisableDirectConnections = !Direct;
  engine->ContactList.Add(std::to_string(OwnUIN));
  engine->Login(Status);
  if (!WaitForQt([&] { return engine->LoggedIn(); }))
    throw std::runtime_error("a contact could not sign on");
  // A round trip after the sign-on: the server has taken the session as ready, so what is sent
  // to the contact from now on reaches it instead of being stored or refused.
  bool answered = false;
  engine->OnUserInfoAbout = [&](TObject*, const std::string&, const std::string&) {
    answered = true;
  };
  engine->RequestInfo(OwnUIN);
  const bool ready = WaitForQt([&] { return answered; });
  // The handler refers to the local variable answered, so it is removed before either way out of
  // the function; a later reply would otherwise write to a dead variable.
  engine->OnUserInfoAbout = nullptr;
  if (!ready) throw std::runtime_error("a contact's session did not become ready");
  return engine;
}

}  // namespace zv::test
