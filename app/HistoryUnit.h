#pragma once

// The history window: a contact's conversation by day, and a search over every conversation
// (words, a date range, one contact or all) whose results open at their place. The files are the
// record; the search goes through their index (HistoryIndex), brought up to date each time.

#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/AppServices.h"
#include "app/HistoryIndex.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace zv::app {

class THistoryForm : public QWidget {
  Q_OBJECT
 public:
  THistoryForm(TAppServices& Services, QWidget* Parent = nullptr);
  ~THistoryForm() override;

  // Shows UIN's conversation (its last day), or the list of contacts when UIN is empty.
  void ShowContact(const QString& UIN);
  // Runs the search the fields describe: the index catches up with the files on a thread of its
  // own first (a first build of a long history takes a while), then the search runs.
  void Search();
  bool Searching() const { return FSyncing; }
  // Opens a result: its contact, its day, the line selected.
  void OpenHit(int Index);

  QComboBox* ContactComboBox;
  QListWidget* DaysList;
  QPlainTextEdit* DayMemo;
  QLineEdit* WordsEdit;
  QCheckBox* FromCheckBox;
  QDateEdit* FromEdit;
  QCheckBox* ToCheckBox;
  QDateEdit* ToEdit;
  QPushButton* SearchButton;
  QListWidget* ResultsList;
  const std::vector<THistoryHit>& Hits() const { return FHits; }

 private:
  void FillContacts();
  void ShowDay(int Row);
  QString Dir() const;
  THistoryIndex& Index();
  void Synced();

  TAppServices& Services;
  std::unique_ptr<THistoryIndex> FIndex;
  QString FIndexDir;
  std::vector<THistoryLine> FLines;  // the contact's file, read when it was chosen
  std::vector<THistoryHit> FHits;
  std::thread FSync;
  std::atomic<bool> FStop{false};
  bool FSyncing = false;
  bool FSearchAgain = false;
};

}  // namespace zv::app
