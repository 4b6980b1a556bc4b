/*
 * Keeps the contacts in three forms: the server's records, a store of named text fields per UIN,
 * and the rows the views show. ListArrives turns records into fields, FillRows turns records and
 * fields into rows, and later changes go to the store and, where a row shows them, to the model
 * too. BeginSession comes before the list; marks and "added you" notices that arrive earlier are
 * held and handed to the caller with it. Until then nicks come from a file saved with the previous
 * list.
 */
#include "app/ContactBook.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include "app/VeltCommonUnit.h"
#include "platform/CodePage.h"
#include "protocol/CodeTables.h"
#include "protocol/ListPackets.h"

namespace zv::app {

namespace {

// Bounds both ways: loading reads no more than this, and storing stops adding lines once the data
// has passed it.
constexpr qint64 MaxKnownNicksBytes = 1 << 20;
QString KnownNicksPath(const QString& SessionDir) {
  return SessionDir + QStringLiteral("/nicks.txt");
}

// Keeps ASCII digits alone, so "+7 (912) 345" becomes "7912345".
QString DigitsOf(const QString& Text) {
  QString digits;
  for (QChar c : Text)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits;
}

// Texts compare byte by byte in the network code page, a prefix first.
std::string SortKey(const QString& Text) { return UTF8ToCodePage(Text.toStdString()); }

}  // namespace

TContactBook::TContactBook(QObject* Parent)
    : QObject(Parent), FModel(new TContactListModel(this)) {}

// The book owns its records, so they must go through FreeServerList here as well as in Forget and
// when a new list replaces them.
TContactBook::~TContactBook() { FreeServerList(FRecords); }

// ---- Fields

QString TContactBook::Field(const QString& UIN, const QString& Name) const {
  // The store wins. The remembered nick stands in only while the list is awaited; once it is in,
  // an empty nick stays empty.
  QString value = FStore.Field(UIN, Name);
  if (value.isEmpty() && !FListArrived && Name == QLatin1String("Nick"))
    return FKnownNicks.value(UIN);
  return value;
}

void TContactBook::SetField(const QString& UIN, const QString& Name, const QString& Value) {
  FStore.SetField(UIN, Name, Value);
}

int TContactBook::Status(const QString& UIN) const {
  bool ok = false;
  // A missing or unreadable status counts as offline, so a contact with no presence yet needs no
  // special case.
  const int status = Field(UIN, QStringLiteral("Status")).toInt(&ok);
  return ok ? status : OfflineStatus;
}

bool TContactBook::Authorized(const QString& UIN) const {
  return Field(UIN, QStringLiteral("Authorization")) == QLatin1String("got");
}

// Flags other than 0 and 1 leave the field as it was.
void TContactBook::SetAuthorized(const QString& UIN, int Flag) {
  if (Flag == 0) SetField(UIN, QStringLiteral("Authorization"), QStringLiteral("none"));
  if (Flag == 1) SetField(UIN, QStringLiteral("Authorization"), QStringLiteral("got"));
}

bool TContactBook::IsIgnored(const QString& UIN) const {
  return !Field(UIN, QStringLiteral("IgnoreId")).isEmpty();
}

// ---- Marks

bool TContactBook::SetMark(const QString& UIN, int Code) {
  // Of the list's items only a contact item fills the UIN field, so this test tells whether the
  // UIN is a known contact. When the holding table is full, a UIN already in it can still get a
  // newer mark.
  if (Field(UIN, QStringLiteral("UIN")).isEmpty()) {
    // Offline messages come before the list: their marks wait for it.
    if (!FListArrived && (FEarlyMarks.contains(UIN) || FEarlyMarks.size() < MaxEarly))
      FEarlyMarks[UIN] = Code;
    return false;
  }
  // True is returned only for a real change, so a caller can skip repainting when the same mark is
  // set twice.
  if (Mark(UIN) == Code) return false;  // 0 when not a number
  SetField(UIN, QStringLiteral("ChatStatus"), QString::number(Code));
  return true;
}

// True the first time a UIN is seen in the session, false after that, until BeginSession empties
// the set.
bool TContactBook::StartChatSession(const QString& UIN) {
  if (FChatSessions.contains(UIN)) return false;
  FChatSessions.insert(UIN);
  return true;
}

// ---- The session and the server-stored list

void TContactBook::BeginSession(const QString& SessionDir) {
  FListArrived = false;
  FChatSessions.clear();
  FPendingChanges = 0;
  LoadKnownNicks(SessionDir);
}

// Resets what depends on the connection, namely status, addresses and presence notes, but keeps
// the records, nicks and unread marks, so the contacts stay on view while offline. The rows
// themselves are not touched here.
void TContactBook::EndSession() {
  for (const auto& record : FRecords) {
    if (!IsUINItem(record.ItemType)) continue;
    const QString uin = QString::number(record.UIN);
    SetField(uin, QStringLiteral("Status"), QString::number(OfflineStatus));
    SetField(uin, QStringLiteral("FullStatus"), QString());
    for (const char* field :
         {"Port", "InternalIP", "ExternalIP", "ProtoVer", "UserCaps", "Note", "IdleSince"})
      SetField(uin, QString::fromLatin1(field), QString());
  }
  FEarlyMarks.clear();
  FEarlyAddedYou.clear();
  FTyping.clear();
  FListArrived = false;
  FReloadPending = 0;  // what was asked for went with the connection
}

void TContactBook::Forget() {
  FEarlyMarks.clear();
  FModel->Clear();
  FreeServerList(FRecords);
  FStore.Clear();
}

// Each request counted here makes one later ListArrives replace the old list instead of adding to
// it. The count stops at 16.
void TContactBook::ListAsked() {
  if (FReloadPending < 16) ++FReloadPending;
}

// With a request pending, the old records and the whole store are dropped first; otherwise the new
// records are added to those present. Records are kept as given and freed later by the book, so
// the caller must not free them as well.
TContactBook::TArrival TContactBook::ListArrives(const TServerList& Records,
                                                 const QString& SessionDir) {
  TArrival arrival;
  if (FReloadPending > 0) {
    // Unread marks outlive the store: they go back on the rows once the list is in.
    for (const auto& record : FRecords) {
      // This has to run before the store is cleared, as the marks are read from it. A mark found
      // here overwrites one already held for the same UIN.
      const QString uin = QString::number(record.UIN);
      const int mark = Mark(uin);
      if (mark != 0 && (FEarlyMarks.contains(uin) || FEarlyMarks.size() < MaxEarly))
        FEarlyMarks.insert(uin, mark);
    }
    FreeServerList(FRecords);
    FStore.Clear();
    --FReloadPending;
    arrival.Replaced = true;
  }
  FRecords.insert(FRecords.end(), Records.begin(), Records.end());
  for (const auto& record : Records) {
    const QString uin = QString::number(record.UIN);
    // One UIN may have several items, say a contact and an ignore entry; both write to the same
    // store entry and so add up. Groups set no fields and are read straight from the records by
    // Groups.
    switch (record.ItemType) {
      case SSL_CONTACT:
        SetField(uin, QStringLiteral("UIN"), uin);
        SetField(uin, QStringLiteral("Nick"), FromEngine(record.Nick));
        SetField(uin, QStringLiteral("CTag"), QString::number(record.ItemID));
        SetField(uin, QStringLiteral("CGroupId"), QString::number(record.GroupID));
        SetField(uin, QStringLiteral("CGroup"), FromEngine(record.GroupName));
        SetField(uin, QStringLiteral("Cellular"), DigitsOf(FromEngine(record.Cellular)));
        SetAuthorized(uin, record.Authorized ? 1 : 0);
        break;
      case SSL_VISIBLE:
        SetField(uin, QStringLiteral("VisibleId"), QString::number(record.ItemID));
        break;
      case SSL_INVISIBLE:
        SetField(uin, QStringLiteral("InvisibleId"), QString::number(record.ItemID));
        break;
      case SSL_IGNORE:
        SetField(uin, QStringLiteral("IgnoreId"), QString::number(record.ItemID));
        break;
      default:
        break;
    }
  }
  // From here on Field stops using remembered nicks, and SetMark and HoldAddedYou stop holding
  // things back.
  FListArrived = true;
  StoreKnownNicks(SessionDir);
  // Exchanging with an empty value hands each held mark and notice over once; a second list does
  // not bring them again.
  arrival.Marks = std::exchange(FEarlyMarks, {});
  arrival.AddedYou = std::exchange(FEarlyAddedYou, {});
  return arrival;
}

// The result says whether the list is still awaited, not whether the UIN was stored: it is true
// also for a duplicate or when the queue is full.
bool TContactBook::HoldAddedYou(const QString& UIN) {
  if (FListArrived) return false;
  if (FEarlyAddedYou.size() < MaxEarly && !FEarlyAddedYou.contains(UIN)) FEarlyAddedYou << UIN;
  return true;
}

Word TContactBook::GenerateEntryID() const {
  QSet<Word> used;
  for (const auto& record : FRecords) used.insert(record.ItemID);
  // Below this count at least one ID from 1 to 32767 is free, so the random search that follows is
  // sure to end.
  if (used.size() >= 32767) return 0;  // every ID taken: the server would refuse the entry
  for (;;) {
    // bounded gives 0 to 32766; adding 1 keeps 0 out, which is the result for failure.
    const Word id = static_cast<Word>(QRandomGenerator::global()->bounded(32767) + 1);
    if (!used.contains(id)) return id;
  }
}

std::vector<std::pair<QString, int>> TContactBook::Groups() const {
  std::vector<std::pair<QString, int>> groups;
  for (const auto& record : FRecords)
    if (record.ItemType == SSL_GROUP && record.GroupID != 0)
      groups.emplace_back(FromEngine(record.GroupName), record.GroupID);
  return groups;
}

void TContactBook::LoadKnownNicks(const QString& SessionDir) {
  // Cleared before any early return, so nicks of another session directory never linger when this
  // one has no file.
  FKnownNicks.clear();
  QFile file(KnownNicksPath(SessionDir));
  if (SessionDir.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
  const QByteArray data = file.read(MaxKnownNicksBytes);
  for (const QByteArray& line : data.split('\n')) {
    // The first "=" divides the line, so a nick may contain one: "12345=a=b" gives "a=b". Lines
    // with no "=" (-1) or nothing before it (0) are skipped.
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    const QString uin = QString::fromLatin1(line.left(eq));
    bool number = false;
    uin.toUInt(&number);
    if (number) FKnownNicks.insert(uin, QString::fromUtf8(line.mid(eq + 1)).trimmed());
  }
}

void TContactBook::StoreKnownNicks(const QString& SessionDir) const {
  if (SessionDir.isEmpty() || !QDir().mkpath(SessionDir)) return;
  QByteArray data;
  for (const auto& record : FRecords) {
    if (record.ItemType != SSL_CONTACT) continue;
    QString nick = FromEngine(record.Nick);
    // A line break inside a nick would split its entry in two when the file is read back.
    nick.replace(u'\n', u' ').replace(u'\r', u' ');
    if (nick.isEmpty()) continue;
    data += QByteArray::number(record.UIN) + '=' + nick.toUtf8() + '\n';
    if (data.size() > MaxKnownNicksBytes) break;
  }
  // QSaveFile writes to a temporary file and replaces the old one on commit, so a failed write
  // leaves the previous nicks in place.
  QSaveFile file(KnownNicksPath(SessionDir));
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(data);
  file.commit();
}

// ---- The rows of the views

void TContactBook::AddRow(const TServerListRecord& Record, const QString& ListEntryCaption) {
  const QString uin = QString::number(Record.UIN);
  TContactRow row;
  // An entry of the visible, invisible or ignore kind shows the common caption instead of a nick.
  // Its ListEntry field is the first sort key in SortRows, which keeps such rows apart from the
  // contacts.
  if (IsListEntryItem(Record.ItemType)) {
    row.Caption = ListEntryCaption;
    row.Editable = false;
    SetField(uin, QStringLiteral("ListEntry"), QStringLiteral("Yes"));
  } else {
    row.Caption = FromEngine(Record.Nick);
  }
  row.SubItems[0] = uin;
  row.SubItems[1] = Field(uin, QStringLiteral("CGroup"));
  row.SubItems[2] = Field(uin, QStringLiteral("Cellular"));
  row.SubItems[3] = Field(uin, QStringLiteral("Port"));
  row.SubItems[4] = Field(uin, QStringLiteral("InternalIP"));
  row.SubItems[5] = Field(uin, QStringLiteral("ExternalIP"));
  row.SubItems[6] = Field(uin, QStringLiteral("ProtoVer"));
  row.SubItems[7] = MarksText(uin);
  row.Note = Field(uin, QStringLiteral("Note"));
  row.IdleSince = Field(uin, QStringLiteral("IdleSince")).toLongLong();
  FModel->Append(std::move(row));
  // Tells FillRows that this UIN has its row.
  SetField(uin, QStringLiteral("Updated"), QStringLiteral("Yes"));
}

// Gives each UIN one row where it has several items. Contacts go first, so someone who is both a
// contact and ignored appears under the nick; a UIN that is only on the visible and ignore lists
// gets a row from the first of these and is skipped at the second. The last pass wipes the Updated
// fields, or the next fill would leave those entries out.
void TContactBook::FillRows(const QString& ListEntryCaption) {
  FModel->BeginFill();
  try {
    for (const auto& record : FRecords)
      if (record.ItemType == SSL_CONTACT) AddRow(record, ListEntryCaption);
    for (const auto& record : FRecords)
      if (IsListEntryItem(record.ItemType) &&
          Field(QString::number(record.UIN), QStringLiteral("Updated")).isEmpty())
        AddRow(record, ListEntryCaption);
    for (const auto& record : FRecords)
      SetField(QString::number(record.UIN), QStringLiteral("Updated"), QString());
  } catch (...) {
    // BeginFill must be matched by EndFill even when a row fails, or the model would stay in its
    // filling state.
    FModel->EndFill();
    throw;
  }
  FModel->EndFill();
}

int TContactBook::RowOf(const QString& UIN) const {
  bool ok = false;
  const int index = Field(UIN, QStringLiteral("Index")).toInt(&ok);
  // The stored index is only a hint, as rows may have moved since RefreshIndexes wrote it. It is
  // used when it is in range and the row there has this UIN; otherwise all rows are searched.
  if (ok && index >= 0 && index < FModel->Count() && FModel->Row(index).UIN() == UIN) return index;
  for (int r = 0; r < FModel->Count(); ++r)
    if (FModel->Row(r).UIN() == UIN) return r;
  return -1;
}

// Position tells the two "I" marks apart: the first is invisible, the last ignored. A contact on
// the visible list alone reads "-V-".
QString TContactBook::MarksText(const QString& UIN) const {
  QString marks;
  marks += Field(UIN, QStringLiteral("InvisibleId")).isEmpty() ? u'-' : u'I';
  marks += Field(UIN, QStringLiteral("VisibleId")).isEmpty() ? u'-' : u'V';
  marks += Field(UIN, QStringLiteral("IgnoreId")).isEmpty() ? u'-' : u'I';
  return marks;
}

int TContactBook::ImageOf(const TContactRow& Row) const {
  const QString& uin = Row.UIN();
  // The order sets what wins: an unread event hides typing, and typing hides the status.
  if (IsPendingMark(Mark(uin))) return imgEvent;
  if (FTyping.contains(uin)) return imgTyping;
  switch (Status(uin)) {
    case S_ONLINE:
      return imgOnline;
    case S_FFC:
      return imgFFC;
    case S_AWAY:
      return imgAway;
    case S_NA:
      return imgNA;
    case S_OCCUPIED:
      return imgOccupied;
    case S_DND:
      return imgDND;
    case S_INVISIBLE:
      return imgInvisible;
    case S_OFFLINE:
      return Authorized(uin) ? imgOffline : imgOfflineNoAuth;
    default:
      return imgOfflineNoAuth;
  }
}

void TContactBook::SetRowText(const QString& UIN, int SubItem, const QString& Text) {
  const int row = RowOf(UIN);
  if (row >= 0) FModel->SetSubItem(row, SubItem, Text);
}

void TContactBook::RefreshRowImage(const QString& UIN) {
  const int row = RowOf(UIN);
  if (row >= 0) FModel->RefreshImage(row);
}

void TContactBook::SetTyping(const QString& UIN, bool Typing) {
  // Worked out before the insert below, which would hide the difference; remove itself reports
  // whether the UIN was there. Repeated notices thus cause no repaint.
  const bool changed = Typing ? !FTyping.contains(UIN) : FTyping.remove(UIN);
  if (Typing) FTyping.insert(UIN);
  if (changed) RefreshRowImage(UIN);
}

void TContactBook::SetPresenceExtra(const QString& UIN, const QString& Note, qint64 IdleSince) {
  SetField(UIN, QStringLiteral("Note"), Note);
  // Zero is stored as an empty field, which AddRow reads back as 0.
  SetField(UIN, QStringLiteral("IdleSince"), IdleSince ? QString::number(IdleSince) : QString());
  const int row = RowOf(UIN);
  if (row >= 0) FModel->SetPresenceExtra(row, Note, IdleSince);
}

bool TContactBook::SortRows(int Order) {
  const int count = FModel->Count();
  const auto size = static_cast<size_t>(count);
  if (Order == SORT_STATUS) {
    std::vector<unsigned> keys(size);
    for (int r = 0; r < count; ++r)
      keys[static_cast<size_t>(r)] = static_cast<unsigned>(Status(FModel->Row(r).UIN()));
    FModel->SortByKeys(std::move(keys));
  } else if (Order == SORT_CAPTION) {
    // Pairs compare by the first part and then the second, so the caption decides only among rows
    // with the same ListEntry value.
    std::vector<std::pair<std::string, std::string>> keys(size);
    for (int r = 0; r < count; ++r) {
      const TContactRow& row = FModel->Row(r);
      keys[static_cast<size_t>(r)] = {SortKey(Field(row.UIN(), QStringLiteral("ListEntry"))),
                                      SortKey(row.Caption)};
    }
    FModel->SortByKeys(std::move(keys));
  } else if (Order >= 0 && Order <= 7) {
    // Columns compare as text, numbers included: "10" comes before "9".
    std::vector<std::string> keys(size);
    for (int r = 0; r < count; ++r)
      keys[static_cast<size_t>(r)] = SortKey(FModel->Row(r).SubItems[static_cast<size_t>(Order)]);
    FModel->SortByKeys(std::move(keys));
  } else if (Order != SORT_NONE) {
    // An unknown order changes neither the rows nor their indexes, while SORT_NONE keeps the rows
    // but still renews the indexes.
    return false;
  }
  // Sorting moves rows, so the stored indexes must be renewed, or RowOf would fall back to its
  // slow search.
  RefreshIndexes();
  return true;
}

void TContactBook::RefreshIndexes() {
  for (int r = 0; r < FModel->Count(); ++r)
    SetField(FModel->Row(r).UIN(), QStringLiteral("Index"), QString::number(r));
}

}  // namespace zv::app
