// The contact store of the main window: per-contact fields, filled from the server-stored list,
// fresh item ids, and the bookkeeping of list changes not yet answered.

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStackedWidget>
#include <utility>

#include "app/MessageBox.h"
#include "app/VeltUnit.h"
#include "protocol/CodeTables.h"
#include "protocol/ListPackets.h"

namespace zv::app {

QString TVeltForm::ContactField(const QString& UIN, const QString& Field) const {
  QString value = ContactStore.Field(UIN, Field);
  if (value.isEmpty() && !FListArrived && Field == QLatin1String("Nick"))
    return FKnownNicks.value(UIN);
  return value;
}

bool TVeltForm::StartChatSession(const QString& UIN) {
  if (FChatSessions.contains(UIN)) return false;
  FChatSessions.insert(UIN);
  return true;
}

namespace {
QString KnownNicksPath() { return Velt().SessionDir + QStringLiteral("/nicks.txt"); }
constexpr qint64 MaxKnownNicksBytes = 1 << 20;
}  // namespace

void TVeltForm::LoadKnownNicks() {
  FKnownNicks.clear();
  QFile file(KnownNicksPath());
  if (Velt().SessionDir.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
  const QByteArray data = file.read(MaxKnownNicksBytes);
  for (const QByteArray& line : data.split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString uin = QString::fromLatin1(line.left(eq));
    bool number = false;
    uin.toUInt(&number);
    if (number) FKnownNicks.insert(uin, QString::fromUtf8(line.mid(eq + 1)).trimmed());
  }
}

void TVeltForm::StoreKnownNicks() {
  if (Velt().SessionDir.isEmpty() || !QDir().mkpath(Velt().SessionDir)) return;
  QByteArray data;
  for (const auto& record : ServerItems) {
    if (record.ItemType != SSL_CONTACT) continue;
    QString nick = FromEngine(record.Nick);
    nick.replace(u'\n', u' ').replace(u'\r', u' ');
    if (nick.isEmpty()) continue;
    data += QByteArray::number(record.UIN) + '=' + nick.toUtf8() + '\n';
    if (data.size() > MaxKnownNicksBytes) break;
  }
  QSaveFile file(KnownNicksPath());
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(data);
  file.commit();
}

void TVeltForm::SetContactField(const QString& UIN, const QString& Field, const QString& Value) {
  ContactStore.SetField(UIN, Field, Value);
}

int TVeltForm::ContactStatus(const QString& UIN) const {
  bool ok = false;
  int status = ContactField(UIN, QStringLiteral("Status")).toInt(&ok);
  return ok ? status : OfflineStatus;
}

bool TVeltForm::ContactAuth(const QString& UIN) const {
  return ContactField(UIN, QStringLiteral("Authorization")) == QStringLiteral("got");
}

void TVeltForm::SetContactAuth(const QString& UIN, int Flag) {
  if (Flag == 0) SetContactField(UIN, QStringLiteral("Authorization"), QStringLiteral("none"));
  if (Flag == 1) SetContactField(UIN, QStringLiteral("Authorization"), QStringLiteral("got"));
}

bool TVeltForm::IsIgnored(const QString& UIN) const {
  return !ContactField(UIN, QStringLiteral("IgnoreId")).isEmpty();
}

void TVeltForm::SetChatStatus(const QString& UIN, int Code) {
  if (ContactField(UIN, QStringLiteral("UIN")).isEmpty()) {
    // Offline messages come before the list: their marks wait for it.
    if (!FListArrived && (EarlyMarks.contains(UIN) || EarlyMarks.size() < MaxEarlyMarks))
      EarlyMarks[UIN] = Code;
    return;
  }
  int current = ContactField(UIN, QStringLiteral("ChatStatus")).toInt();  // 0 when not a number
  if (current == Code) return;
  SetContactField(UIN, QStringLiteral("ChatStatus"), QString::number(Code));
  UpdateContactImage(UIN);
  UpdateTrayIcon();
}

std::vector<std::pair<QString, int>> TVeltForm::Groups() const {
  std::vector<std::pair<QString, int>> groups;
  for (const auto& record : ServerItems)
    if (record.ItemType == 1 && record.GroupID != 0)
      groups.emplace_back(FromEngine(record.GroupName), record.GroupID);
  return groups;
}

Word TVeltForm::GenerateEntryID() {
  for (;;) {
    Word id = static_cast<Word>(QRandomGenerator::global()->bounded(32767) + 1);
    bool used = false;
    for (const auto& record : ServerItems)
      if (record.ItemID == id) {
        used = true;
        break;
      }
    if (!used) return id;
  }
}

void TVeltForm::DownloadContacts() {
  if (ReloadPending < 16) ++ReloadPending;
  ICQClient->RequestContactList();
}

namespace {
QString DigitsOf(const QString& Text) {
  QString digits;
  for (QChar c : Text)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits;
}
}  // namespace

void TVeltForm::AddContactsList(const TServerList& Records) {
  std::vector<Cardinal> uins;
  uins.reserve(Records.size());
  for (const auto& record : Records) {
    QString uin = QString::number(record.UIN);
    switch (record.ItemType) {
      case SSL_CONTACT:
        SetContactField(uin, QStringLiteral("UIN"), uin);
        SetContactField(uin, QStringLiteral("Nick"), FromEngine(record.Nick));
        SetContactField(uin, QStringLiteral("CTag"), QString::number(record.ItemID));
        SetContactField(uin, QStringLiteral("CGroupId"), QString::number(record.GroupID));
        SetContactField(uin, QStringLiteral("CGroup"), FromEngine(record.GroupName));
        SetContactField(uin, QStringLiteral("Cellular"), DigitsOf(FromEngine(record.Cellular)));
        SetContactAuth(uin, record.Authorized ? 1 : 0);
        break;
      case SSL_VISIBLE:
        ICQClient->AddContactVisible(record.UIN);
        SetContactField(uin, QStringLiteral("VisibleId"), QString::number(record.ItemID));
        break;
      case SSL_INVISIBLE:
        ICQClient->AddContactInvisible(record.UIN);
        SetContactField(uin, QStringLiteral("InvisibleId"), QString::number(record.ItemID));
        break;
      case SSL_IGNORE:
        SetContactField(uin, QStringLiteral("IgnoreId"), QString::number(record.ItemID));
        break;
      default:
        break;
    }
    if (IsUINItem(record.ItemType)) uins.push_back(record.UIN);
  }
  ICQClient->AddContacts(uins);
}

void TVeltForm::ICQClientServerListRecv(TServerList Records) {
  try {
    StatusMessage(tr("Контакт-лист получен."));
    if (ReloadPending > 0) {
      // Unread marks outlive the store: they go back on the rows once the list is in.
      for (const auto& record : ServerItems) {
        const QString uin = QString::number(record.UIN);
        const int mark = ContactField(uin, QStringLiteral("ChatStatus")).toInt();
        if (mark != 0 && (EarlyMarks.contains(uin) || EarlyMarks.size() < MaxEarlyMarks))
          EarlyMarks.insert(uin, mark);
      }
      FreeServerList(ServerItems);
      ContactStore.Clear();
      // Each removal also tells the server; an entry the engine cannot find goes without.
      auto drain = [](TStringList& List, auto Remove) {
        while (List.Count() > 0) {
          int before = List.Count();
          Remove(TextToUIN(List[0]));
          if (List.Count() == before) List.Delete(0);
        }
      };
      drain(ICQClient->ContactList, [this](Cardinal U) { ICQClient->RemoveContact(U); });
      drain(ICQClient->VisibleList, [this](Cardinal U) { ICQClient->RemoveContactVisible(U); });
      drain(ICQClient->InvisibleList, [this](Cardinal U) { ICQClient->RemoveContactInvisible(U); });
      --ReloadPending;
    }
    ServerItems.insert(ServerItems.end(), Records.begin(), Records.end());
    AddContactsList(Records);
    FillContactsListView();
    ListStack->setEnabled(true);
    FListArrived = true;
    StoreKnownNicks();
    const auto marks = std::exchange(EarlyMarks, {});
    for (auto it = marks.begin(); it != marks.end(); ++it)
      if (it.value() != 0) SetChatStatus(it.key(), it.value());
    for (const QString& uin : std::exchange(EarlyAddedYou, {})) LookUpNewWatcher(uin);
  } catch (const std::exception&) {
    ShowMessageLater(this, QMessageBox::Critical, tr("Zorvik ICQ error"),
                     tr("Ошибка при обработке контакт-листа"));
  }
}

void TVeltForm::ICQClientSSLChangeResponse(Word Code) {
  QString code = QString::number(Code);
  switch (Code) {
    case 0:
      if (PendingListChanges == 0) DownloadContacts();
      StatusMessage(tr("SSLChangeResponse - no error."));
      break;
    case 2:
      StatusMessage(QStringLiteral("SSLChange ErrorCode: ") + code + tr(" - user not found."));
      break;
    case 3:
      StatusMessage(QStringLiteral("SSLChange ErrorCode: ") + code + tr(" - user exists."));
      break;
    case 10:
      StatusMessage(QStringLiteral("SSLChange ErrorCode: ") + code);
      break;
    case 14:
      StatusMessage(QStringLiteral("SSLChange ErrorCode: ") + code + tr(" - user not authorized."));
      break;
    default:
      break;
  }
  if (PendingListChanges > 0) --PendingListChanges;
}

}  // namespace zv::app
