#pragma once

// Spelling of what the user writes: enchant-2 with the dictionaries the system has (Russian and
// English, hunspell's from Debian), a word counting as right when one of them knows it. The
// inputs it is attached to underline misspelt words and offer suggestions in their context menu.

#include <QStringList>
#include <QSyntaxHighlighter>
#include <memory>

class QMenu;
class QPlainTextEdit;
class QTextCursor;

namespace zv::app {

class TSpeller {
 public:
  // The one of the process, opened on first use.
  static TSpeller& Instance();
  ~TSpeller();

  // False when no dictionary could be opened (then every word is right).
  bool Available() const;
  // The dictionaries in use, e.g. "ru_RU", "en_US".
  QStringList Languages() const;
  bool Check(const QString& Word) const;
  // At most Max suggestions, those of the dictionary the word's script belongs to first.
  QStringList Suggest(const QString& Word, int Max = 8) const;
  // Remembered as right for this session.
  void Accept(const QString& Word);

 private:
  TSpeller();
  struct TImpl;
  std::unique_ptr<TImpl> D;
};

// Underlines misspelt words of a document while Enabled.
class TSpellHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit TSpellHighlighter(QTextDocument* Document);
  void SetEnabled(bool On);
  bool Enabled() const { return FEnabled; }

 protected:
  void highlightBlock(const QString& Text) override;

 private:
  bool FEnabled = true;
};

// Spelling for an input: the underline, and the suggestions for the word under the pointer at
// the top of its context menu.
void AttachSpelling(QPlainTextEdit* Edit, bool Enabled);
// The input's context menu with the suggestions for the word at At first (the caller shows it
// and deletes it).
QMenu* SpellingMenu(QPlainTextEdit* Edit, const QTextCursor& At);
// Turns it on or off for an input it was attached to.
void SetSpellingEnabled(QPlainTextEdit* Edit, bool Enabled);

}  // namespace zv::app
