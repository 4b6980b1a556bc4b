#pragma once

// The user info window: what is known about one UIN, in labelled sections in the interface's
// language: the contact list's own part first, then the directory's replies as they arrive. One
// per UIN (the main window's registry); a section that comes again replaces the one shown.
// Closing it asks the main window to drop it, and a later request makes a fresh one.

#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include "app/AppRecords.h"

class QTextBrowser;

namespace zv::app {

// One titled part of the window: labels and values, the empty ones left out.
struct TInfoSection {
  QString Title;
  QList<QPair<QString, QString>> Rows;
  // Adds a row unless the value is empty.
  void Add(const QString& Label, const QString& Value);
};

// The names of the capability bits of a contact, as the list keeps them ("" for none).
QString CapabilityNames(int Caps);
// A contact's status (as the list keeps it) as the status selector names it.
QString StatusCaption(int Status);

class TUserInfoForm : public QWidget {
  Q_OBJECT
 public:
  TUserInfoForm(const QString& UIN, QWidget* Parent = nullptr);
  const QString& UIN() const { return FUIN; }
  // The section a directory reply makes, in the order of its fields.
  static TInfoSection SectionOf(const TUserInfo& Info);
  // Shows the section, in place of one with the same title.
  void AddSection(const TInfoSection& Section);
  // What is shown as text: each section's title, then "  label: value" lines.
  QStringList Lines() const;

  QTextBrowser* InfoView;

 signals:
  // The user closed the window: the owner drops it.
  void CloseRequested(const QString& UIN);

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Render();
  QString FUIN;
  QList<TInfoSection> FSections;
};

}  // namespace zv::app
