/*
 * Builds and runs a contact's window with three tabs: asking for an away message, receiving a file
 * and sending files. Buttons and drops turn into engine requests, while the public steps of a
 * transfer update the tabs. A receive goes through FTStart, then FTFileData for each block, and
 * ends with the last block or FTAbort. A send goes through SendFileStart, SendFileData, which
 * fills the buffer it is given, and SendFileFinish. Receiving and Sending tell the destructor
 * which transfers it still has to stop in the engine.
 */
#include "app/DirectUnit.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/MessageBox.h"
#include "protocol/CodeTables.h"

namespace zv::app {

namespace {

// The away-status choices in the selector's order, with the request types and statuses.
struct TAwayChoice {
  const char* Caption;
  Byte MsgType;
  int Status;
};
// The selector is filled from this table in order, so an index in one is valid in the other; a
// reordering here needs no change elsewhere.
constexpr TAwayChoice AwayChoices[] = {
    {QT_TRANSLATE_NOOP("zv::app::TDirectForm", "Ушёл"), 0xE8, S_AWAY},
    {QT_TRANSLATE_NOOP("zv::app::TDirectForm", "Занят"), 0xE9, S_OCCUPIED},
    {QT_TRANSLATE_NOOP("zv::app::TDirectForm", "Недоступен"), 0xEA, S_NA},
    {QT_TRANSLATE_NOOP("zv::app::TDirectForm", "Не беспокоить"), 0xEB, S_DND},
    {QT_TRANSLATE_NOOP("zv::app::TDirectForm", "Хочу общаться"), 0xEC, S_FFC}};

// Changes to the next unit only from ten of it on, so that rounding down loses little: 10239 stays
// in bytes, 10240 becomes 10 KB, and megabytes begin at 10485760.
QString Bytes(std::uint64_t N) {
  if (N < 10 * 1024) return QString::number(N) + TDirectForm::tr(" Б");
  if (N < 10 * 1024 * 1024) return QString::number(N / 1024) + TDirectForm::tr(" КБ");
  return QString::number(N / (1024 * 1024)) + TDirectForm::tr(" МБ");
}

// The lower part of a transfer page: the group "Прогресс" with its bar, then the status line.
void AddProgress(QVBoxLayout* Page, QProgressBar*& Bar, QLabel*& Status) {
  // The new widgets are handed back through the references. They get their parent from the
  // layouts, so Page must belong to a widget that will own them.
  Bar = new QProgressBar;
  Bar->setRange(0, 100);
  Bar->setValue(0);
  auto* group = new QGroupBox(TDirectForm::tr("Прогресс"));
  (new QVBoxLayout(group))->addWidget(Bar);
  Status = new QLabel;
  Status->setFrameShape(QFrame::StyledPanel);
  Status->setFrameShadow(QFrame::Sunken);
  Page->addWidget(group);
  Page->addWidget(Status);
}

}  // namespace

TDirectForm::TDirectForm(TAppServices& S, const QString& UIN, QWidget* Parent)
    : QWidget(Parent, Qt::Window), Services(S), FUIN(UIN) {
  setObjectName(QStringLiteral("DirectForm"));
  // A first title without the nick; UpdateTitle() replaces it when the window becomes active.
  setWindowTitle(tr("Прямое соединение - Unknown [") + UIN + u']');
  setAcceptDrops(true);
  // Held as a callable so that the file dialog can be replaced. The browse button takes an empty
  // callable or an empty path as no choice and leaves the name field alone.
  ChooseFile = [this] {
    return QFileDialog::getOpenFileName(this, QString(), QString(),
                                        tr("Все файлы (*);;Архивы Zip (*.zip)"), nullptr);
  };

  // Away message.
  AutoAwayTabSheet = new QWidget;
  AwayStatusComboBox = new QComboBox;
  for (const TAwayChoice& c : AwayChoices) AwayStatusComboBox->addItem(tr(c.Caption));
  AwayStatusComboBox->setCurrentIndex(0);
  AutoAwayMsgMemo = new QPlainTextEdit;
  AutoAwayMsgMemo->setReadOnly(true);
  GetAwayButton = new QPushButton(tr("Получить"));
  GetAwayButton->setDefault(true);
  auto* away = new QFormLayout(AutoAwayTabSheet);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(AwayStatusComboBox, 1);
  statusRow->addWidget(GetAwayButton);
  away->addRow(tr("Статус:"), statusRow);
  away->addRow(tr("Сообщение:"), AutoAwayMsgMemo);

  // Receiving.
  FTTabSheet = new QWidget;
  FTFileNameEdit = new QLineEdit;
  FTFileNameEdit->setReadOnly(true);
  FileSizeEdit = new QLineEdit;
  FileSizeEdit->setReadOnly(true);
  CancelFTButton = new QPushButton(tr("Прервать"));
  CancelFTButton->setEnabled(false);
  auto* ftForm = new QFormLayout;
  ftForm->addRow(tr("Передаваемый файл:"), FTFileNameEdit);
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(FileSizeEdit, 1);
  sizeRow->addWidget(CancelFTButton);
  ftForm->addRow(tr("Размер:"), sizeRow);
  auto* ft = new QVBoxLayout(FTTabSheet);
  ft->addLayout(ftForm);
  AddProgress(ft, FTProgressBar, FTStatusBar);

  // Sending.
  FSTabSheet = new QWidget;
  BrowseFileButton = new QPushButton(tr("Имя файла:"));
  FileNameEdit = new QLineEdit;
  DescriptionEdit = new QLineEdit;
  SendFileButton = new QPushButton(tr("Отправить"));
  SendFileButton->setDefault(true);
  StopFSButton = new QPushButton(tr("Прервать"));
  StopFSButton->setEnabled(false);
  auto* fsForm = new QFormLayout;
  fsForm->addRow(BrowseFileButton, FileNameEdit);
  auto* descriptionRow = new QHBoxLayout;
  descriptionRow->addWidget(DescriptionEdit, 1);
  descriptionRow->addWidget(SendFileButton);
  descriptionRow->addWidget(StopFSButton);
  fsForm->addRow(tr("Описание:"), descriptionRow);
  auto* fs = new QVBoxLayout(FSTabSheet);
  fs->addLayout(fsForm);
  AddProgress(fs, FSProgressBar, FSStatusBar);

  DCPageControl = new QTabWidget;
  DCPageControl->addTab(AutoAwayTabSheet, tr("Сообщение об отсутствии"));
  DCPageControl->addTab(FTTabSheet, tr("Приём файлов"));
  DCPageControl->addTab(FSTabSheet, tr("Отправка файлов"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(DCPageControl);
  resize(420, 220);
  DCPageControl->setFocus();

  connect(GetAwayButton, &QPushButton::clicked, this, &TDirectForm::GetAwayButtonClick);
  connect(BrowseFileButton, &QPushButton::clicked, this, [this] {
    QString path = ChooseFile ? ChooseFile() : QString();
    if (!path.isEmpty()) FileNameEdit->setText(path);
  });
  connect(SendFileButton, &QPushButton::clicked, this, &TDirectForm::SendFileButtonClick);
  connect(StopFSButton, &QPushButton::clicked, this, [this] {
    FSStatusBar->setText(tr("Отмена отправки файла..."));
    // The engine is told first, then the source file is closed. With Sending cleared, the
    // destructor does not ask for the same stop again.
    Services.Engine().StopFileSend(FUIN.toUInt());
    Send.Close();
    Sending = false;
  });
  connect(CancelFTButton, &QPushButton::clicked, this, [this] {
    Services.Engine().CancelFileReceive(FUIN.toUInt());
    // FTAbort() writes its own text into the status line, so the cancel text has to come after it.
    // Where the partial file was kept is still told by the status message and the chat note.
    FTAbort();
    FTStatusBar->setText(tr("Отмена приёма файла..."));
  });
}

TDirectForm::~TDirectForm() {
  // Gone in mid-transfer: the files are closed (a partial one keeps its ".part") and the
  // transfers stop.
  if (Receiving) Services.Engine().CancelFileReceive(FUIN.toUInt());
  if (Sending) Services.Engine().StopFileSend(FUIN.toUInt());
}

void TDirectForm::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // ActivationChange comes on losing the focus as well as on gaining it; only a window that has
  // become active goes on.
  if (Event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // Preselects the away choice that fits the contact's present status. A status outside the table,
  // such as online, leaves the selection as it was.
  const int status = Services.ContactField(FUIN, QStringLiteral("Status")).toInt();
  for (int i = 0; i < static_cast<int>(std::size(AwayChoices)); ++i)
    if (AwayChoices[i].Status == status) AwayStatusComboBox->setCurrentIndex(i);
  // The connection is started and not waited for: its arrival updates the title.
  Services.Engine().ConnectDirect(FUIN.toUInt());
  UpdateTitle();
}

void TDirectForm::UpdateTitle() {
  QString title = tr("Дополнительные возможности - ") +
                  Services.ContactField(FUIN, QStringLiteral("Nick")) + QStringLiteral(" [") +
                  FUIN + u']';
  // Asks for the connection's state at this moment, so the title is only right until that state
  // changes and has to be set again then.
  if (!Services.Engine().DirectConnectionOpen(FUIN.toUInt())) title += tr(" (нет DC)");
  setWindowTitle(title);
}

void TDirectForm::GetAwayButtonClick() {
  // The index is -1 when nothing is selected; the request type is then 0 instead of a read outside
  // the table.
  const int i = AwayStatusComboBox->currentIndex();
  const Byte type =
      i >= 0 && i < static_cast<int>(std::size(AwayChoices)) ? AwayChoices[i].MsgType : 0;
  // bounded(32766) gives 0..32765, so the ID lies in 1..32766 and is never 0.
  const auto id = static_cast<Word>(QRandomGenerator::global()->bounded(32766) + 1);
  Services.Engine().RequestAwayMsg(FUIN.toUInt(), id, type);
}

// RespStatus is compared with the request types, not with the S_ statuses: 0xE9 selects the second
// choice. An unknown type keeps the selection, and the message is shown all the same.
void TDirectForm::AutoMsgResponse(int RespStatus, const QString& Message) {
  for (int i = 0; i < static_cast<int>(std::size(AwayChoices)); ++i)
    if (AwayChoices[i].MsgType == RespStatus) AwayStatusComboBox->setCurrentIndex(i);
  AutoAwayMsgMemo->setPlainText(Message);
  ShownOn(AutoAwayTabSheet);
}

void TDirectForm::SendFileButtonClick() {
  // Several files are sent as a list only while the field still shows exactly their joined names.
  // Once the user edits the text, it counts as one path, even if it contains "; ".
  if (FChosen.size() > 1 && FileNameEdit->text() == FChosen.join(QStringLiteral("; ")))
    SendFiles(FChosen);
  else
    SendFile(FileNameEdit->text());
}

void TDirectForm::SendFile(const QString& Path) { SendFiles({Path}); }

void TDirectForm::SendFiles(const QStringList& Paths) {
  // Remembered so that a later click on the send button can recognise its own joined text and send
  // the same list again.
  FChosen = Paths;
  FileNameEdit->setText(Paths.join(QStringLiteral("; ")));
  FSentFiles.clear();
  // A contact that announced no v8 direct connection gets the files as today's clients send
  // them (OFT); the progress then comes in the status line, the end in the chat's history.
  TICQClient& engine = Services.Engine();
  // Without direct control there is no record to look up, and the files go by OFT just as for a
  // contact whose port is 0.
  TDCUserRec* rec =
      engine.DirectControl() ? engine.DirectControl()->FindContactInfo(FUIN.toUInt()) : nullptr;
  if (!rec || rec->Port == 0) {
    std::vector<std::string> files;
    for (const QString& path : Paths) files.push_back(ToEngine(path));
    // A refused offer does not return here but falls through to the error message below, as does a
    // SendFileDirect() that gives 0. OFT takes the paths as separate strings, the direct way as
    // one string joined by line feeds.
    if (engine.SendFileOFT(FUIN.toUInt(), files)) {
      FSStatusBar->setText(tr("Файлы предложены."));
      return;
    }
  } else if (Services.Engine().SendFileDirect(FUIN.toUInt(), ToEngine(Paths.join(u'\n')),
                                              ToEngine(DescriptionEdit->text())) != 0) {
    FSStatusBar->setText(tr("Начало отправки..."));
    return;
  }
  ShowMessage(this, QMessageBox::Critical, QStringLiteral("Zorvik ICQ"),
              tr("Невозможно отправить файл!"));
}

void TDirectForm::ShownOn(QWidget* Page) {
  // With popups off, neither the window nor its current tab changes, so a transfer does not
  // disturb the user; the labels and bars are updated by the callers regardless.
  if (!Services.PopupsOn()) return;
  DCPageControl->setCurrentWidget(Page);
  show();
}

// Redraws at most once in 100 ms, as blocks can come much faster than that. Force lets the last
// block through, or the bar could stop short of its end. Since must be running, and LastShown
// starts at -1000 so that the first block is shown at once.
void TDirectForm::ShowProgress(QProgressBar* Bar, QLabel* Status, const QString& Doing,
                               std::uint64_t Done, std::uint64_t Size, QElapsedTimer& Since,
                               qint64& LastShown, bool Force) {
  const qint64 now = Since.elapsed();
  if (!Force && now - LastShown < 100) return;
  LastShown = now;
  // An empty file counts as complete, which also avoids a division by zero. The product is formed
  // in 64 bits, so large files do not overflow it.
  const int percent = Size == 0 ? 100 : static_cast<int>(Done * 100 / Size);
  Bar->setValue(percent);
  QString text = Doing + u' ' + Bytes(Done) + tr(" из ") + Bytes(Size) + QStringLiteral(" (") +
                 QString::number(percent) + QStringLiteral("%)");
  // The mean speed since the start; no speed is given before the first millisecond has passed.
  // With 50000 of 200000 bytes after 2000 ms it is 25000 bytes a second, shown as 24 KB/s. The
  // remaining 150000 bytes need 6 seconds, shown as 7: the added second keeps the estimate from
  // reading 0 while data is still due.
  if (now > 0 && Done > 0) {
    const double perSecond = static_cast<double>(Done) * 1000.0 / static_cast<double>(now);
    text += QStringLiteral(", ") + Bytes(static_cast<std::uint64_t>(perSecond)) + tr("/с");
    if (Done < Size && perSecond > 0)
      text += tr(", осталось %1 с")
                  .arg(static_cast<qint64>(static_cast<double>(Size - Done) / perSecond) + 1);
  }
  Status->setText(text);
}

// ---- Receiving -----------------------------------------------------------------------------

void TDirectForm::FTStart(const TFTStartRec& Start, const QString& FileName, Cardinal FileSize) {
  FTStatusBar->setText(tr("Инициализация..."));
  // Ends whatever an earlier receive left open before the fields are filled for the new file.
  Receive.Abort();
  FTFileNameEdit->setText(FileName);
  FileSizeEdit->setText(QString::number(FileSize));
  FTProgressBar->setValue(0);
  ShownOn(FTTabSheet);
  // Only the last component of the sender's name, and never over a file that is there: the
  // receive goes on only when the file could be made.
  const std::string safe = SafeFileName(FileName.toStdString());
  const QString dir = Services.Settings().ReceiveDir.isEmpty() ? DefaultReceiveDir()
                                                               : Services.Settings().ReceiveDir;
  QDir().mkpath(dir);
  // An empty name never reaches Open(). On either failure the engine is told to cancel, and
  // Receiving stays unset by this call.
  if (safe.empty() || !Receive.Open(dir.toStdString(), safe, FileSize)) {
    FTStatusBar->setText(tr("Ошибка при получении файла!"));
    Services.StatusMessage(tr("Ошибка при получении файла!"));
    Services.Engine().CancelFileReceive(FUIN.toUInt());
    return;
  }
  // The flag, the button and the clock are set before the engine starts, because FTFileData()
  // relies on them from the first block on.
  Receiving = true;
  CancelFTButton->setEnabled(true);
  ReceiveClock.start();
  ReceiveShown = -1000;
  Services.Engine().StartFileReceive(Start);
}

void TDirectForm::FTFileData(const void* Data, Cardinal Len, bool Last) {
  // No file is open after a failed start, a write error or an abort; a block that still arrives is
  // reported and dropped.
  if (!Receive.IsOpen()) {
    Services.StatusMessage(tr("Ошибка при получении файла!"));
    return;
  }
  // A failed write, a full disk for example, ends the receive on both sides: the flag is cleared
  // here and the engine is told to stop. The user learns where the part received so far lies.
  if (!Receive.Write(Data, Len)) {
    Receiving = false;
    CancelFTButton->setEnabled(false);
    FTStatusBar->setText(tr("Ошибка записи, принятое сохранено в ") +
                         QString::fromStdString(Receive.PartPath()));
    Services.Engine().CancelFileReceive(FUIN.toUInt());
    return;
  }
  ShowProgress(FTProgressBar, FTStatusBar, tr("Получение данных..."), Receive.Received(),
               Receive.Size(), ReceiveClock, ReceiveShown, Last);
  if (!Last) return;
  // Finish() gives the final path, or an empty string when the file could not be completed; only a
  // saved file gets a chat note. The result is written after ShowProgress(), which would otherwise
  // overwrite it.
  const std::string saved = Receive.Finish();
  Receiving = false;
  CancelFTButton->setEnabled(false);
  ShownOn(FTTabSheet);
  FTStatusBar->setText(saved.empty() ? tr("Ошибка при получении файла!")
                                     : tr("Файл принят: ") + QString::fromStdString(saved));
  if (!saved.empty())
    Services.ChatNote(FUIN, tr("Принят файл %1 (%2): %3")
                                .arg(FTFileNameEdit->text(), Bytes(Receive.Size()),
                                     QString::fromStdString(saved)));
}

// Closes the file on this side only; stopping the engine's transfer is up to the caller, as the
// cancel button does. When nothing was kept there is nothing to report, and the status line keeps
// its text.
void TDirectForm::FTAbort() {
  const std::string kept = Receive.Abort();
  Receiving = false;
  if (kept.empty()) return;
  const QString said = tr("Приём прерван, принятое сохранено в ") + QString::fromStdString(kept);
  FTStatusBar->setText(said);
  Services.StatusMessage(said);
  Services.ChatNote(FUIN, tr("Приём файла %1 прерван, принятое сохранено в %2")
                              .arg(FTFileNameEdit->text(), QString::fromStdString(kept)));
}

// ---- Sending -------------------------------------------------------------------------------

void TDirectForm::FTRefused(const QString& Reason) {
  FSStatusBar->setText(tr("Отказ: ") + Reason);
  // A refusal ends the attempt, so the buttons return to their idle state and another file can be
  // sent.
  Sending = false;
  StopFSButton->setEnabled(false);
  SendFileButton->setEnabled(true);
  ShownOn(FSTabSheet);
}

void TDirectForm::SendFileStart(const TSendFileRec& Rec) {
  FSStatusBar->setText(tr("Инициализация..."));
  FSProgressBar->setValue(0);
  ShownOn(FSTabSheet);
  // Path and name are joined as they are, so FilePath has to end with its separator.
  if (!Send.Open(Rec.FilePath + Rec.FileName, Rec.FileSize)) {
    // Nothing is sent (the engine is told the file ended): the window is ready for another.
    FSStatusBar->setText(tr("Ошибка при отправке файла!"));
    return;
  }
  Sending = true;
  // Each start adds its file, so a transfer of several files ends in a single chat note such as
  // "a.txt (500 Б), b.zip (20 КБ)". SendFiles() and SendFileFinish() empty the list.
  FSentFiles << QString::fromStdString(Rec.FileName) + QStringLiteral(" (") + Bytes(Rec.FileSize) +
                    u')';
  StopFSButton->setEnabled(true);
  SendFileButton->setEnabled(false);
  SendClock.start();
  SendShown = -1000;
}

// Len and Last are results for the caller: how many bytes were put into Data and whether they end
// the file. Data must have room for 8191 bytes, the most that one call asks of Fill().
void TDirectForm::SendFileData(std::uint8_t* Data, Cardinal& Len, bool& Last) {
  if (Last) return;  // asked once more after the file's last block
  // The file could not be opened or was closed by the stop button. Zero bytes marked as last tell
  // the caller that nothing more will come.
  if (!Send.IsOpen()) {
    Len = 0;
    Last = true;
    ShowMessageLater(this, QMessageBox::Critical, tr("Zorvik ICQ - ошибка"),
                     tr("Ошибка при отправке файла!"));
    return;
  }
  // As much as the engine takes at once; the file is read ahead.
  Len = static_cast<Cardinal>(Send.Fill(Data, 8191, Last));
  ShowProgress(FSProgressBar, FSStatusBar, tr("Отправка..."), Send.Sent(), Send.Size(), SendClock,
               SendShown, Last);
  if (Send.Failed()) {
    // Changed or gone while being sent: this transfer ends as a failure, not as a whole file.
    Len = 0;
    Send.Close();
    FSStatusBar->setText(tr("Файл изменился во время отправки, отправка прервана."));
    // The stop waits for the event loop, because this code runs while the engine is asking for
    // data, and stopping at once would call back into it in the middle of that. If the window is
    // destroyed first, the call is dropped.
    QPointer<TDirectForm> self = this;
    QTimer::singleShot(0, this, [this, self] {
      if (self) Services.Engine().StopFileSend(FUIN.toUInt());
    });
  }
}

void TDirectForm::SendFileFinish(bool Aborted) {
  // Taken before Close(), so that the outcome does not depend on what closing resets.
  const bool failed = Send.Failed();
  // The list is empty when no file was opened since the last finish; no chat note is written then.
  if (!FSentFiles.isEmpty())
    Services.ChatNote(FUIN, (failed || Aborted ? tr("Отправка прервана: ") : tr("Отправлено: ")) +
                                FSentFiles.join(QStringLiteral(", ")));
  FSentFiles.clear();
  Send.Close();
  Sending = false;
  // On a failure the text that explains it stays in the status line.
  if (!failed) FSStatusBar->setText(tr("Файл отправлен."));
  FSProgressBar->setValue(0);
  ShownOn(FSTabSheet);
  StopFSButton->setEnabled(false);
  SendFileButton->setEnabled(true);
}

void TDirectForm::dragEnterEvent(QDragEnterEvent* Event) {
  // Looks only for the presence of URLs; whether they are usable files is decided at the drop.
  if (Event->mimeData()->hasUrls()) Event->acceptProposedAction();
}

void TDirectForm::dropEvent(QDropEvent* Event) {
  const QStringList files = DroppedFiles(Event->mimeData());
  if (files.isEmpty()) return;
  DCPageControl->setCurrentWidget(FSTabSheet);
  // A drop sends at once, without the send button. The description field is used as it stands if
  // the files go over the direct connection.
  SendFiles(files);
  Event->acceptProposedAction();
}

// Keeps the order of the drop and leaves out folders, remote URLs and paths that do not exist. A
// link to a file counts as a file, since isFile() follows it.
QStringList DroppedFiles(const QMimeData* Data) {
  QStringList files;
  for (const QUrl& url : Data->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
  return files;
}

}  // namespace zv::app
