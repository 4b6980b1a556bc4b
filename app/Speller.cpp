/*
 * Checks words against the system's enchant dictionaries and brings the verdict into plain-text
 * inputs as a red underline and extra context menu entries. One speller for the whole process
 * holds the broker and the opened dictionaries. The highlighter asks it about the words of a text
 * block, and the menu asks again for the word at a position; both cut words with the same pattern,
 * so they agree on where a word ends. AttachSpelling has to come first for an input, because the
 * menu and the on/off switch find its highlighter by object name.
 */
#include "app/Speller.h"

#include <enchant.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <vector>

namespace zv::app {

namespace {

// Words: letters, with inner apostrophes and hyphens ("don't", "из-за").
const QRegularExpression& WordPattern() {
  // An apostrophe or hyphen belongs to a word only between letters, so surrounding quotes and a
  // trailing hyphen stay outside. Digits split: "abc1def" gives "abc" and "def".
  static const QRegularExpression re(QStringLiteral("\\p{L}+(?:['’\\-]\\p{L}+)*"));
  return re;
}

// One Cyrillic letter is enough, so a word of mixed script counts as Cyrillic.
bool IsCyrillic(const QString& Word) {
  for (QChar c : Word)
    if (c.script() == QChar::Script_Cyrillic) return true;
  return false;
}

}  // namespace

struct TSpeller::TImpl {
  // Null when enchant could not start; Dicts then stays empty.
  EnchantBroker* Broker = nullptr;
  struct TDict {
    EnchantDict* Dict;
    QString Tag;
    bool Cyrillic;
  };
  std::vector<TDict> Dicts;
};

TSpeller& TSpeller::Instance() {
  static TSpeller speller;
  return speller;
}

TSpeller::TSpeller() : D(std::make_unique<TImpl>()) {
  D->Broker = enchant_broker_init();
  if (!D->Broker) return;
  // The order decides which English wins: en_GB is tried only when en_US is absent or fails to
  // open.
  for (const char* tag : {"ru_RU", "en_US", "en_GB"}) {
    if (!enchant_broker_dict_exists(D->Broker, tag)) continue;
    if (EnchantDict* dict = enchant_broker_request_dict(D->Broker, tag))
      D->Dicts.push_back({dict, QString::fromLatin1(tag), tag[0] == 'r'});
    // Looks at what was really opened: if en_US exists but its request fails, the last entry is
    // Russian or there is none, and the loop goes on to en_GB.
    if (tag[0] == 'e' && !D->Dicts.empty() && !D->Dicts.back().Cyrillic) break;  // one English
  }
}

TSpeller::~TSpeller() {
  if (!D->Broker) return;
  // The dictionaries belong to the broker, so they are given back before it is freed.
  for (const auto& d : D->Dicts) enchant_broker_free_dict(D->Broker, d.Dict);
  enchant_broker_free(D->Broker);
}

bool TSpeller::Available() const { return !D->Dicts.empty(); }

QStringList TSpeller::Languages() const {
  QStringList out;
  for (const auto& d : D->Dicts) out << d.Tag;
  return out;
}

bool TSpeller::Check(const QString& Word) const {
  if (D->Dicts.empty() || Word.isEmpty()) return true;
  const QByteArray utf8 = Word.toUtf8();
  // Enchant returns 0 for a known word; a positive "not found" and a negative error both pass the
  // question to the next dictionary.
  for (const auto& d : D->Dicts)
    if (enchant_dict_check(d.Dict, utf8.constData(), utf8.size()) == 0) return true;
  return false;
}

QStringList TSpeller::Suggest(const QString& Word, int Max) const {
  QStringList out;
  const QByteArray utf8 = Word.toUtf8();
  const bool cyrillic = IsCyrillic(Word);
  // The dictionary of the word's own script first.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& d : D->Dicts) {
      // Pass 0 keeps the dictionaries whose script matches the word, pass 1 the others. For a
      // Latin word English is asked first, then Russian.
      if ((d.Cyrillic == cyrillic) != (pass == 0)) continue;
      size_t count = 0;
      char** list = enchant_dict_suggest(d.Dict, utf8.constData(), utf8.size(), &count);
      // Max is shared by all dictionaries: with 8 allowed and 6 found in the first, the next adds
      // at most 2. A duplicate uses up no place.
      for (size_t i = 0; i < count && out.size() < Max; ++i) {
        const QString s = QString::fromUtf8(list[i]);
        if (!out.contains(s)) out << s;
      }
      if (list) enchant_dict_free_string_list(d.Dict, list);
    }
  }
  return out;
}

// Goes into the session list of each dictionary, so nothing is written to disk. Underlines already
// drawn stay until the caller rehighlights.
void TSpeller::Accept(const QString& Word) {
  const QByteArray utf8 = Word.toUtf8();
  for (const auto& d : D->Dicts) enchant_dict_add_to_session(d.Dict, utf8.constData(), utf8.size());
}

TSpellHighlighter::TSpellHighlighter(QTextDocument* Document) : QSyntaxHighlighter(Document) {}

void TSpellHighlighter::SetEnabled(bool On) {
  // An unchanged state returns early, since rehighlight goes through the whole document.
  if (On == FEnabled) return;
  FEnabled = On;
  rehighlight();
}

void TSpellHighlighter::highlightBlock(const QString& Text) {
  // Qt drops a block's old highlighting before this call, so returning without setting a format is
  // what removes the underlines.
  if (!FEnabled) return;
  const TSpeller& speller = TSpeller::Instance();
  if (!speller.Available()) return;
  QTextCharFormat wrong;
  wrong.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
  wrong.setUnderlineColor(Qt::red);
  auto words = WordPattern().globalMatch(Text);
  while (words.hasNext()) {
    const QRegularExpressionMatch m = words.next();
    if (!speller.Check(m.captured()))
      setFormat(int(m.capturedStart()), int(m.capturedLength()), wrong);
  }
}

namespace {

QString Tr(const char* Text) { return QCoreApplication::translate("zv::app::TSpeller", Text); }

TSpellHighlighter* HighlighterOf(QPlainTextEdit* Edit) {
  return Edit->document()->findChild<TSpellHighlighter*>(QStringLiteral("SpellHighlighter"));
}

// The context menu of an input with spelling, from the mouse or the keyboard.
class TSpellMenu : public QObject {
 public:
  explicit TSpellMenu(QPlainTextEdit* Edit) : QObject(Edit), Edit(Edit) {}

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() != QEvent::ContextMenu) return false;
    auto* e = static_cast<QContextMenuEvent*>(Event);
    // From the keyboard the word is the one at the cursor.
    const QPoint at = e->reason() == QContextMenuEvent::Mouse
                          ? Edit->viewport()->mapFromGlobal(e->globalPos())
                          : Edit->cursorRect().center();
    // cursorForPosition takes viewport coordinates, while the event may arrive through the edit or
    // its viewport, so the mouse point was mapped from the global one.
    QMenu* menu = SpellingMenu(Edit, Edit->cursorForPosition(at));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
    // True stops the event here; otherwise the input would open its own menu as well.
    return true;
  }

 private:
  QPlainTextEdit* Edit;
};

}  // namespace

QMenu* SpellingMenu(QPlainTextEdit* Edit, const QTextCursor& At) {
  QMenu* menu = Edit->createStandardContextMenu();
  menu->setObjectName(QStringLiteral("SpellContextMenu"));
  TSpellHighlighter* highlighter = HighlighterOf(Edit);
  if (!highlighter || !highlighter->Enabled()) return menu;
  const QString block = At.block().text();
  const int pos = At.positionInBlock();
  auto words = WordPattern().globalMatch(block);
  while (words.hasNext()) {
    const QRegularExpressionMatch m = words.next();
    // Both ends count: in "hello world" positions 0 to 5 belong to "hello", so a cursor just after
    // the last letter still finds it.
    if (pos < m.capturedStart() || pos > m.capturedEnd()) continue;
    const QString word = m.captured();
    TSpeller& speller = TSpeller::Instance();
    if (speller.Check(word)) break;
    // Every new entry is inserted before this one, which keeps them in the order they are added:
    // suggestions, accept, separator, then the standard entries.
    QAction* first = menu->actions().value(0);
    const QStringList suggestions = speller.Suggest(word);
    // The match counts from the start of the block, the cursor from the start of the document: a
    // block at 100 with the word at 4 gives 104.
    const int start = At.block().position() + int(m.capturedStart());
    const int length = int(m.capturedLength());
    for (const QString& s : suggestions) {
      auto* a = new QAction(s, menu);
      QObject::connect(a, &QAction::triggered, Edit, [Edit, start, length, s] {
        QTextCursor c(Edit->document());
        c.setPosition(start);
        c.setPosition(start + length, QTextCursor::KeepAnchor);
        c.insertText(s);
      });
      menu->insertAction(first, a);
    }
    if (suggestions.isEmpty()) {
      auto* none = new QAction(Tr(QT_TRANSLATE_NOOP("zv::app::TSpeller", "(нет вариантов)")), menu);
      none->setEnabled(false);
      menu->insertAction(first, none);
    }
    auto* accept = new QAction(
        Tr(QT_TRANSLATE_NOOP("zv::app::TSpeller", "Считать верным: «%1»")).arg(word), menu);
    QObject::connect(accept, &QAction::triggered, Edit, [highlighter, word] {
      TSpeller::Instance().Accept(word);
      // The whole document is redone because the accepted word may stand in other places too.
      highlighter->rehighlight();
    });
    menu->insertAction(first, accept);
    menu->insertSeparator(first);
    break;
  }
  return menu;
}

void AttachSpelling(QPlainTextEdit* Edit, bool Enabled) {
  auto* highlighter = new TSpellHighlighter(Edit->document());
  highlighter->setObjectName(QStringLiteral("SpellHighlighter"));
  highlighter->SetEnabled(Enabled);
  auto* menu = new TSpellMenu(Edit);
  menu->setObjectName(QStringLiteral("SpellMenu"));
  Edit->setContextMenuPolicy(Qt::DefaultContextMenu);
  // A mouse request reaches the viewport and a keyboard request the edit itself, so the filter
  // sits on both.
  Edit->viewport()->installEventFilter(menu);
  Edit->installEventFilter(menu);
}

void SetSpellingEnabled(QPlainTextEdit* Edit, bool Enabled) {
  if (TSpellHighlighter* h = HighlighterOf(Edit)) h->SetEnabled(Enabled);
}

}  // namespace zv::app
