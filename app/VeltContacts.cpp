// The main window's side of the contact book: forwarders, the engine's lists kept with the
// server-stored list, and its answers to list changes.

#include <QStackedWidget>

#include "app/MessageBox.h"
#include "app/VeltUnit.h"
#include "protocol/CodeTables.h"
#include "protocol/ListPackets.h"

namespace zv::app {

QString TVeltForm::ContactField(const QString& UIN, const QString& Field) const {
  return Book->Field(UIN, Field);
}

bool TVeltForm::StartChatSession(const QString& UIN) { return Book->StartChatSession(UIN); }

void TVeltForm::SetContactField(const QString& UIN, const QString& Field, const QString& Value) {
  Book->SetField(UIN, Field, Value);
}

int TVeltForm::ContactStatus(const QString& UIN) const { return Book->Status(UIN); }
bool TVeltForm::ContactAuth(const QString& UIN) const { return Book->Authorized(UIN); }
void TVeltForm::SetContactAuth(const QString& UIN, int Flag) { Book->SetAuthorized(UIN, Flag); }
bool TVeltForm::IsIgnored(const QString& UIN) const { return Book->IsIgnored(UIN); }

// SetMark returning false ends the call before the row picture and the tray icon are redrawn.
void TVeltForm::SetChatStatus(const QString& UIN, int Code) {
  if (!Book->SetMark(UIN, Code)) return;
  UpdateContactImage(UIN);
  UpdateTrayIcon();
}

std::vector<std::pair<QString, int>> TVeltForm::Groups() const { return Book->Groups(); }
Word TVeltForm::GenerateEntryID() { return Book->GenerateEntryID(); }

// The book is told before the request leaves, so the answer cannot come ahead of that note.
void TVeltForm::DownloadContacts() {
  Book->ListAsked();
  ICQClient->RequestContactList();
}

// Visible and invisible entries go to the engine one by one, while the contacts are gathered and
// handed over in a single call. Records of other types are passed over.
void TVeltForm::AddContactsList(const TServerList& Records) {
  std::vector<Cardinal> uins;
  uins.reserve(Records.size());
  for (const auto& record : Records) {
    if (record.ItemType == SSL_VISIBLE) ICQClient->AddContactVisible(record.UIN);
    if (record.ItemType == SSL_INVISIBLE) ICQClient->AddContactInvisible(record.UIN);
    if (IsUINItem(record.ItemType)) uins.push_back(record.UIN);
  }
  ICQClient->AddContacts(uins);
}

// Takes in the server's list in a fixed order: the book first, then the engine's lists, the view,
// the marks and the held notices. An exception from any step ends the rest and is reported in a
// message box.
void TVeltForm::ICQClientServerListRecv(TServerList Records) {
  try {
    StatusMessage(tr("Контакт-лист получен."));
    const TContactBook::TArrival arrival = Book->ListArrives(Records, Velt().SessionDir);
    if (arrival.Replaced) {
      // Each removal also tells the server; an entry the engine cannot find goes without.
      auto drain = [](TStringList& List, auto Remove) {
        while (List.Count() > 0) {
          // The count shows whether Remove took the head entry out. If it did not, the entry is
          // deleted here, so each pass shortens the list and the loop ends.
          int before = List.Count();
          Remove(TextToUIN(List[0]));
          if (List.Count() == before) List.Delete(0);
        }
      };
      drain(ICQClient->ContactList, [this](Cardinal U) { ICQClient->RemoveContact(U); });
      drain(ICQClient->VisibleList, [this](Cardinal U) { ICQClient->RemoveContactVisible(U); });
      drain(ICQClient->InvisibleList, [this](Cardinal U) { ICQClient->RemoveContactInvisible(U); });
    }
    // Has to follow the draining above, which would otherwise take the new entries out again.
    AddContactsList(Records);
    FillContactsListView();
    // Undoes the greying that BecomeOffline put on the list when the session ended.
    ListStack->setEnabled(true);
    // Marks are set after the list is filled, because SetChatStatus redraws the contact's picture
    // in it.
    for (auto it = arrival.Marks.begin(); it != arrival.Marks.end(); ++it)
      if (it.value() != 0) SetChatStatus(it.key(), it.value());
    // These notices waited for the list; by now LookUpNewWatcher can tell who is already on it.
    for (const QString& uin : arrival.AddedYou) LookUpNewWatcher(uin);
  } catch (const std::exception&) {
    ShowMessageLater(this, QMessageBox::Critical, tr("Zorvik ICQ error"),
                     tr("Ошибка при обработке контакт-листа"));
  }
}

void TVeltForm::ICQClientSSLChangeResponse(Word Code) {
  QString code = QString::number(Code);
  switch (Code) {
    case 0:
      // The pending count is read here before ChangeAnswered below has noted this answer.
      if (Book->PendingChanges() == 0) DownloadContacts();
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
  // Reached for every code, including those that write no status line, so each answer is reported
  // to the book once.
  Book->ChangeAnswered();
}

}  // namespace zv::app
