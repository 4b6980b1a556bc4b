#pragma once

// The contact book: what the application knows about the account's contacts, without a widget.
// It holds the per-contact fields (TContactStore), the records of the server-stored list, the
// rows every view of the list shows (TContactListModel), the marks and notices that came before
// the list and wait for it, the nicks of the last list (named what arrives before this session's
// list), fresh item IDs and the groups. The main window owns one and forwards to it.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "app/ContactListModel.h"
#include "app/ContactStore.h"
#include "engine/ICQClient.h"

namespace zv::app {

// Indices of the contact list's images.
enum TListImage {
  imgOnline = 0,
  imgFFC,
  imgAway,
  imgNA,
  imgOccupied,
  imgDND,
  imgInvisible,
  imgOffline,
  imgOfflineNoAuth,
  imgEvent,
  imgSpare,
  imgTyping,
  ListImageCount
};

class TContactBook : public QObject {
  Q_OBJECT
 public:
  explicit TContactBook(QObject* Parent = nullptr);
  ~TContactBook() override;

  // ---- Fields
  // A field of a contact; before this session's list has come, a nick is that of the last list.
  QString Field(const QString& UIN, const QString& Name) const;
  void SetField(const QString& UIN, const QString& Name, const QString& Value);
  int Status(const QString& UIN) const;  // OfflineStatus when none is known
  bool Authorized(const QString& UIN) const;
  // 0: awaiting authorization, 1: authorized (other values change nothing).
  void SetAuthorized(const QString& UIN, int Flag);
  bool IsIgnored(const QString& UIN) const;
  TContactStore& Store() { return FStore; }
  const TContactStore& Store() const { return FStore; }

  // ---- Marks
  // The pending-event mark of a contact (0 none, 1 message, ...). A contact not in the list yet
  // keeps it waiting for the list (a bounded number of them); true when a row's mark changed.
  bool SetMark(const QString& UIN, int Code);
  int Mark(const QString& UIN) const { return Field(UIN, QStringLiteral("ChatStatus")).toInt(); }
  // True once per contact and session: the first chat window of a sign-on marks its start.
  bool StartChatSession(const QString& UIN);

  // ---- The session and the server-stored list
  // A sign-on begins: no list yet, no chat session marked, the nicks of the account's last list
  // read from its session folder (SessionDir/nicks.txt).
  void BeginSession(const QString& SessionDir);
  // The connection went: every contact offline with its addresses cleared (marks kept), what
  // waited for the list dropped.
  void EndSession();
  // Another account signs on: everything dropped.
  void Forget();
  bool ListArrived() const { return FListArrived; }
  const TServerList& Records() const { return FRecords; }
  // A list was asked for: the one that answers replaces what is shown.
  void ListAsked();
  int ListsAsked() const { return FReloadPending; }
  // A list arrives. When it answers a request, what was there goes first (its unread marks kept
  // for the new rows) and the result says so: the engine's lists are to be emptied as well. The
  // records go into the fields, the nicks are kept in the session folder, and the marks and
  // "added you" notices that waited for the list are handed back to be put on it.
  struct TArrival {
    bool Replaced = false;
    QHash<QString, int> Marks;
    QStringList AddedYou;
  };
  TArrival ListArrives(const TServerList& Records, const QString& SessionDir);
  // An "added you" notice before the list: held (true) until the list comes.
  bool HoldAddedYou(const QString& UIN);

  // List changes sent and not yet answered.
  int PendingChanges() const { return FPendingChanges; }
  void ChangesSent(int Count) { FPendingChanges += Count; }
  void ChangeAnswered() {
    if (FPendingChanges > 0) --FPendingChanges;
  }

  // A fresh item ID for the server-stored list (1..32767, used by no entry).
  Word GenerateEntryID() const;
  // The groups of the list, (name, ID) in its order.
  std::vector<std::pair<QString, int>> Groups() const;

  // ---- The rows of the views
  TContactListModel& Model() { return *FModel; }
  // The rows anew from the records: buddies first, then the list entries that are no buddy.
  void FillRows(const QString& ListEntryCaption);
  int RowOf(const QString& UIN) const;
  // The row's marks column: invisible, visible, ignored ("-" where not).
  QString MarksText(const QString& UIN) const;
  // The image of a row: the event image while a mark waits, else its status.
  int ImageOf(const TContactRow& Row) const;
  void SetRowText(const QString& UIN, int SubItem, const QString& Text);
  void RefreshRowImage(const QString& UIN);
  // The contact typing to us: a pen on its row (below a pending event's mark).
  void SetTyping(const QString& UIN, bool Typing);
  bool IsTyping(const QString& UIN) const { return FTyping.contains(UIN); }
  // The note and the idle time of the contact's presence, shown with its row.
  void SetPresenceExtra(const QString& UIN, const QString& Note, qint64 IdleSince);
  // Reorders the rows: SORT_NONE, SORT_STATUS, SORT_CAPTION or a column (0..7); false for
  // another order (nothing changes then).
  bool SortRows(int Order);

 private:
  void AddRow(const TServerListRecord& Record, const QString& ListEntryCaption);
  void RefreshIndexes();
  void LoadKnownNicks(const QString& SessionDir);
  void StoreKnownNicks(const QString& SessionDir) const;

  static constexpr qsizetype MaxEarly = 256;
  TContactStore FStore;
  TServerList FRecords;
  TContactListModel* FModel;
  bool FListArrived = false;
  int FReloadPending = 0;
  int FPendingChanges = 0;
  QHash<QString, int> FEarlyMarks;
  QStringList FEarlyAddedYou;
  QSet<QString> FChatSessions;
  QSet<QString> FTyping;
  QHash<QString, QString> FKnownNicks;
};

}  // namespace zv::app
