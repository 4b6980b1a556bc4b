#pragma once

// The direct-connection window: one per contact, for what goes beyond chat: the contact's away
// message, receiving files and sending one. It does the disk work of its transfers (through the
// shared file-transfer layer): received files go to the session folder under their last name
// component, as ".part" files until complete, never replacing a file; the file being sent is
// read ahead in the blocks the engine asks for. Made by the main window's registry, hidden;
// closing only hides it. Destroyed in mid-transfer it closes its files and stops the transfers.

#include "transfer/FileDisk.h"

#include <QElapsedTimer>
#include <QWidget>
#include <functional>

#include "app/AppServices.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

class QMimeData;

namespace zv::app {

// The local files (not folders) of a drop, in its order.
QStringList DroppedFiles(const QMimeData* Data);

class TDirectForm : public QWidget {
  Q_OBJECT
 public:
  TDirectForm(TAppServices& Services, const QString& UIN, QWidget* Parent = nullptr);
  ~TDirectForm() override;
  const QString& UIN() const { return FUIN; }

  // The main window's events for this contact.
  void AutoMsgResponse(int RespStatus, const QString& Message);
  void FTStart(const TFTStartRec& Start, const QString& FileName, Cardinal FileSize);
  void FTFileData(const void* Data, Cardinal Len, bool Last);
  void FTAbort();
  // The title names the contact, and says when no direct connection is up.
  void UpdateTitle();
  void FTRefused(const QString& Reason);
  void SendFileStart(const TSendFileRec& Rec);
  void SendFileData(std::uint8_t* Data, Cardinal& Len, bool& Last);
  void SendFileFinish(bool Aborted);

  void GetAwayButtonClick();
  void SendFileButtonClick();
  // Sends a file at once (dropped on the window or on the contact's row).
  void SendFile(const QString& Path);
  // Several files in one offer (a drop of many).
  void SendFiles(const QStringList& Paths);

  // Picks the file to send; a test puts a path here instead of a dialog.
  std::function<QString()> ChooseFile;

  QTabWidget* DCPageControl;
  QWidget *AutoAwayTabSheet, *FTTabSheet, *FSTabSheet;
  QComboBox* AwayStatusComboBox;
  QPlainTextEdit* AutoAwayMsgMemo;
  QPushButton* GetAwayButton;
  QLineEdit *FTFileNameEdit, *FileSizeEdit;
  QPushButton* CancelFTButton;
  QProgressBar* FTProgressBar;
  QLabel* FTStatusBar;
  QPushButton* BrowseFileButton;
  QLineEdit *FileNameEdit, *DescriptionEdit;
  QPushButton *SendFileButton, *StopFSButton;
  QProgressBar* FSProgressBar;
  QLabel* FSStatusBar;

 protected:
  void changeEvent(QEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  // Selects Page and shows the window when pop-ups are on.
  void ShownOn(QWidget* Page);
  // Bytes, percentage, speed and time left, at most ten times a second (and always when Force).
  void ShowProgress(QProgressBar* Bar, QLabel* Status, const QString& Doing, std::uint64_t Done,
                    std::uint64_t Size, QElapsedTimer& Since, qint64& LastShown, bool Force);

  TAppServices& Services;
  QString FUIN;
  TFileReceiver Receive;
  TFileSender Send;
  // The files of the running send as started: name and size, for the chat's history.
  QStringList FSentFiles;
  // The files of the last drop, offered again by the send button while the field shows them.
  QStringList FChosen;
  bool Receiving = false, Sending = false;
  QElapsedTimer ReceiveClock, SendClock;
  qint64 ReceiveShown = -1000, SendShown = -1000;
};

}  // namespace zv::app
