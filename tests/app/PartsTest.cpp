// The application's parts that have no window, each on its own: the contact book and the
// settings value.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/ContactBook.h"
#include "app/HistoryIndex.h"
#include "app/IdleWatcher.h"
#include "app/SecretStore.h"
#include "app/Settings.h"
#include "app/TypingState.h"
#include "engine/ICQClient.h"
#include "protocol/CodeTables.h"
#include "protocol/ListPackets.h"

using namespace zv;
using namespace zv::app;

namespace {

TServerListRecord Contact(Cardinal UIN, const char* Nick, Word ItemID) {
  TServerListRecord r;
  r.UIN = UIN;
  r.Nick = Nick;
  r.ItemType = SSL_CONTACT;
  r.ItemID = ItemID;
  r.GroupID = 1;
  r.GroupName = "Общие";
  return r;
}

TServerListRecord Group(Word ID, const char* Name) {
  TServerListRecord r;
  r.UIN = ID;
  r.ItemType = SSL_GROUP;
  r.GroupID = ID;
  r.GroupName = Name;
  return r;
}

}  // namespace

class PartsTest : public QObject {
  Q_OBJECT

 private slots:
  // The index follows the files: built from them, grown with appended lines, a rewritten or
  // removed file taken anew, rebuilt when deleted; words, days and contacts narrow a search.
  void historyIndexFollowsTheFiles() {
    QTemporaryDir dir;
    auto write = [&](const QString& UIN, const QByteArray& Bytes, bool Append = false) {
      QFile f(dir.path() + u'/' + UIN + QStringLiteral(".txt.log"));
      QVERIFY(f.open(Append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(Bytes);
    };
    write("20001", QStringLiteral("Session start time: 17.12.2026 10:00:00.\n"
                                  "[10:00:01] <Борис> Привет, как дела?\n"
                                  "[10:00:09] <Me> Ёлки, всё хорошо\n"
                                  "Session start time: 18.12.2026 09:00:00.\n"
                                  "[09:00:05] <Борис> встречаемся завтра у метро\n")
                       .toUtf8());
    // An older history in the code page.
    write("3001", QByteArray("[12:00:00] <alice> \xcf\xf0\xe8\xe2\xe5\xf2 from alice\n"));
    auto hits = [](const std::vector<THistoryHit>& H) {
      QStringList out;
      for (const THistoryHit& h : H)
        out << h.UIN + u' ' + h.Day.toString(Qt::ISODate) + u' ' + QString::number(h.Line);
      return out;
    };
    {
      THistoryIndex index(dir.path());
      QVERIFY2(index.Ok(), qPrintable(index.Error()));
      QCOMPARE(index.Sync(), 4);
      QCOMPARE(index.Sync(), 0);
      const struct {
        const char* Words;
        QString UIN;
        QDate From, To;
        QStringList Want;
      } cases[] = {
          {"привет",
           {},
           {},
           {},
           {"3001 " + QDate::currentDate().toString(Qt::ISODate) + " 0", "20001 2026-12-17 1"}},
          {"ПРИВ", "20001", {}, {}, {"20001 2026-12-17 1"}},
          {"ёлки", {}, {}, {}, {"20001 2026-12-17 2"}},  // case aside
          {"встреч метро", {}, QDate(2026, 12, 18), {}, {"20001 2026-12-18 4"}},
          {"встреч метро", {}, {}, QDate(2026, 12, 17), {}},
          {"привет дела", {}, {}, {}, {"20001 2026-12-17 1"}},
          {"\"*) OR (", {}, {}, {}, {}},  // nothing but punctuation: no search, no error
      };
      for (const auto& c : cases)
        QVERIFY2(hits(index.Search(QString::fromUtf8(c.Words), c.UIN, c.From, c.To)) == c.Want,
                 qPrintable(QString::fromUtf8(c.Words) + QStringLiteral(": ") +
                            hits(index.Search(QString::fromUtf8(c.Words), c.UIN, c.From, c.To))
                                .join(QStringLiteral(", "))));
      // Appended: found at once after the next sync.
      write("20001", QStringLiteral("[09:01:00] <Me> до завтра\n").toUtf8(), true);
      QCOMPARE(index.Sync(), 1);
      QCOMPARE(hits(index.Search(QStringLiteral("завтра"))),
               QStringList({"20001 2026-12-18 5", "20001 2026-12-18 4"}));
      // Rewritten shorter (trimmed): what went is no longer found.
      write("20001", QStringLiteral("[09:01:00] <Me> до завтра\n").toUtf8());
      index.Sync();
      QCOMPARE(index.Search(QStringLiteral("метро")).size(), size_t(0));
      QCOMPARE(index.Search(QStringLiteral("завтра")).size(), size_t(1));
      QFile::remove(dir.path() + QStringLiteral("/3001.txt.log"));
      index.Sync();
      QCOMPARE(index.Search(QStringLiteral("alice")).size(), size_t(0));
    }
    // The index deleted: built again from the files.
    write("3001", QByteArray("[12:00:00] <alice> hello again\n"));
    QVERIFY(QFile::remove(THistoryIndex::IndexPath(dir.path())));
    THistoryIndex again(dir.path());
    QCOMPARE(again.Sync(), 2);
    QCOMPARE(again.Search(QStringLiteral("hello")).size(), size_t(1));
  }

  // Keys, pauses and sends as the user makes them, and what the contact is told at each.
  void typingStatesFollowTheKeys() {
    using namespace std::chrono_literals;
    enum TStep { Key, Empty, Wait4, Wait6, Send };
    const struct {
      const char* Name;
      std::vector<TStep> Steps;
      std::vector<int> Told;
    } cases[] = {
        {"keys then send", {Key, Key, Key, Send}, {TYPING_BEGUN, TYPING_STOPPED}},
        {"a pause, then more keys", {Key, Wait6, Key}, {TYPING_BEGUN, TYPING_PAUSED, TYPING_BEGUN}},
        {"keys keep the pause away", {Key, Wait4, Key, Wait4}, {TYPING_BEGUN}},
        {"emptied", {Key, Empty, Wait6}, {TYPING_BEGUN, TYPING_STOPPED}},
        {"paused then emptied", {Key, Wait6, Empty}, {TYPING_BEGUN, TYPING_PAUSED, TYPING_STOPPED}},
        {"a send with nothing typed", {Send, Wait6}, {}},
    };
    for (const auto& c : cases) {
      TTypingState state;
      auto now = TTypingState::TClock::time_point{} + 1h;
      std::vector<int> told;
      auto tell = [&](int State) {
        if (State >= 0) told.push_back(State);
      };
      for (TStep step : c.Steps) {
        switch (step) {
          case Key:
            tell(state.Edited(now, false));
            break;
          case Empty:
            tell(state.Edited(now, true));
            break;
          case Wait4:
            now += 4s;
            tell(state.Tick(now));
            break;
          case Wait6:
            now += 6s;
            tell(state.Tick(now));
            break;
          case Send:
            tell(state.Sent());
            break;
        }
      }
      QVERIFY2(told == c.Told, c.Name);
    }
  }

  // A fake source drives the levels: they climb with the time without input, each once, and
  // any input brings them back; switched-off thresholds are never reached.
  void idleLevelsFollowTheSource() {
    TIdleWatcher watcher;
    QList<QPair<int, qint64>> changes;
    connect(&watcher, &TIdleWatcher::LevelChanged, this, [&](TIdleWatcher::TLevel L, qint64 S) {
      changes.append({int(L), S});
    });
    qint64 ms = 0;
    watcher.SetThresholds(600, 600, 1800);
    watcher.SetSource([&] { return ms; });
    for (qint64 seconds : {30, 601, 900, 1801, 3000, 1}) {
      ms = seconds * 1000;
      watcher.Check();
    }
    const QList<QPair<int, qint64>> want = {
        {TIdleWatcher::Away, 601}, {TIdleWatcher::NotAvailable, 1801}, {TIdleWatcher::Active, 0}};
    QCOMPARE(changes, want);
    // Automatic away off: idle alone is published.
    changes.clear();
    watcher.SetThresholds(600, 0, 0);
    ms = 700000;
    watcher.Check();
    ms = 5000000;
    watcher.Check();
    QCOMPARE(changes, (QList<QPair<int, qint64>>{{TIdleWatcher::Idle, 700}}));
    // An unknown time changes nothing.
    ms = -1;
    watcher.Check();
    QCOMPARE(watcher.Level(), TIdleWatcher::Idle);
  }

  // Offline messages come before the list: their marks wait for it (a bounded number), the
  // nicks of the last list name the senders meanwhile, and a reload keeps what is unread.
  void whatComesBeforeTheListWaitsForIt() {
    QTemporaryDir dir;
    {
      TContactBook first;
      first.BeginSession(dir.path());
      first.ListArrives({Group(1, "Общие"), Contact(20001, "Борис", 11)}, dir.path());
    }
    TContactBook book;
    book.BeginSession(dir.path());
    QCOMPARE(book.Field("20001", "Nick"), QStringLiteral("Борис"));  // from the last list
    QVERIFY(!book.SetMark("20001", MARK_MESSAGE));                   // no row yet
    for (int i = 0; i < 1000; ++i) book.SetMark(QString::number(30000 + i), MARK_MESSAGE);
    QVERIFY(book.HoldAddedYou("20002"));
    book.ListAsked();
    TContactBook::TArrival arrival =
        book.ListArrives({Group(1, "Общие"), Contact(20001, "Боря", 11)}, dir.path());
    QVERIFY(arrival.Replaced);
    QCOMPARE(arrival.Marks.value("20001"), int(MARK_MESSAGE));
    QVERIFY(arrival.Marks.size() <= 256);
    QCOMPARE(arrival.AddedYou, QStringList{"20002"});
    QVERIFY(!book.HoldAddedYou("20003"));  // the list is here: judged at once
    QVERIFY(book.SetMark("20001", MARK_MESSAGE));
    QCOMPARE(book.Field("20001", "Nick"), QStringLiteral("Боря"));

    // Reloaded: the records are replaced, the unread mark comes back for the new rows.
    book.ListAsked();
    arrival = book.ListArrives({Group(1, "Общие"), Contact(20001, "Боря", 11)}, dir.path());
    QVERIFY(arrival.Replaced);
    QCOMPARE(book.Records().size(), size_t(2));
    QCOMPARE(arrival.Marks.value("20001"), int(MARK_MESSAGE));

    // The connection goes: offline, addresses gone, the mark kept.
    book.SetField("20001", "Status", QString::number(S_ONLINE));
    book.SetField("20001", "ExternalIP", "10.0.0.1");
    book.SetMark("20001", MARK_MESSAGE);
    book.EndSession();
    QCOMPARE(book.Status("20001"), OfflineStatus);
    QVERIFY(book.Field("20001", "ExternalIP").isEmpty());
    QCOMPARE(book.Mark("20001"), int(MARK_MESSAGE));
  }

  // A fresh item ID is one no record uses, however full the list.
  void aFreshItemIDIsUnused() {
    QTemporaryDir dir;
    TContactBook book;
    TServerList records;
    for (Word id = 1; id <= 32767; ++id)
      if (id != 777) records.push_back(Contact(100000u + id, "", id));
    book.ListArrives(records, dir.path());
    QCOMPARE(book.GenerateEntryID(), Word(777));
  }

  // Stored and read back; only the values named are written when some are named; a secret is
  // never in the file in the clear; a value of the wrong type is named and keeps its default.
  void settingsRoundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    TSecretStore secrets(dir.filePath("key"), false);
    TSettings s = TSettings::Defaults();
    s.ICQServer = "icq.example";
    s.ICQPort = 5191;
    s.AutoPassword = "Пароль";
    s.ProxyType = 4;
    s.SaveOnExit = false;
    s.SoundOnline = "Привет.wav";
    QVERIFY(s.Store(path, secrets));
    TSettings read = TSettings::Defaults();
    QStringList errors;
    read.Load(path, secrets, &errors);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    QCOMPARE(read.ICQServer, s.ICQServer);
    QCOMPARE(read.ICQPort, 5191);
    QCOMPARE(read.AutoPassword, QStringLiteral("Пароль"));
    QCOMPARE(read.ProxyType, 4);
    QCOMPARE(read.SaveOnExit, false);
    QCOMPARE(read.SoundOnline, QStringLiteral("Привет.wav"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(QStringLiteral("Пароль").toUtf8()));
    file.close();

    s.ICQPort = 7000;
    s.KeepAliveInterval = 5;
    QVERIFY(s.Store(path, secrets, {"ICQPort"}));
    QSettings ini(path, QSettings::IniFormat);
    QCOMPARE(ini.value("Velt/ICQPort").toInt(), 7000);
    QCOMPARE(ini.value("Velt/KeepAliveInterval").toInt(), TSettings().KeepAliveInterval);

    ini.setValue("Velt/ICQPort", "five");
    ini.setValue("Velt/ProxyType", "9");  // no such position: nothing changes
    ini.sync();
    read = TSettings::Defaults();
    read.Load(path, secrets, &errors);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors[0].contains("ICQPort"));
    QCOMPARE(read.ICQPort, int(DefaultICQPort));
    QCOMPARE(read.ProxyType, 0);
  }

  // The file proxy as the user writes it, into the engine: with or without its port, or empty
  // for the server's own host.
  void fileProxyIntoTheEngine_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << "ars.example.net:5191"
                                   << "ars.example.net" << 5191;
    QTest::newRow("host alone") << " ars.example.net "
                                << "ars.example.net" << 5190;
    QTest::newRow("empty") << ""
                           << "" << 5190;
    QTest::newRow("a port that is none") << "proxy:99999"
                                         << "proxy:99999" << 5190;
  }
  void fileProxyIntoTheEngine() {
    QFETCH(QString, written);
    QFETCH(QString, host);
    QFETCH(int, port);
    TSettings s = TSettings::Defaults();
    s.FileProxy = written;
    s.FileProxyAlways = true;
    s.PortMapping = true;
    TICQClient engine;
    s.ApplyToEngine(engine);
    QCOMPARE(QString::fromStdString(engine.OFTProxyHost), host);
    QCOMPARE(int(engine.OFTProxyPort), port);
    QVERIFY(engine.OFTAlwaysProxy);
    QVERIFY(engine.PortMapping);
  }
};

QTEST_GUILESS_MAIN(PartsTest)
#include "PartsTest.moc"
