/*
 * Moves the program's settings between an INI file, a TSettings object and the engine. One table,
 * Keys(), ties each key to a member, and Load and Store both walk it, choosing the conversion by
 * the member's type. Passwords pass through the secret store on the way in and out. The view style
 * and the main window's bounds are handled outside the table, since they have conditions of their
 * own. Nothing reaches the engine until ApplyToEngine is called.
 */
#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <variant>
#include <vector>

#include "app/Language.h"

namespace zv::app {

using namespace Qt::StringLiterals;

namespace {

// The section of the INI file that Load and Store work in; under another name the values already
// saved would not be found.
const QString Group = QStringLiteral("Velt");
// The texts belong to the options window, whose values these are.
const char Context[] = "zv::app::TOptionsForm";

// The position in this array is what the ProxyType setting stores, so reordering it would change
// the meaning of existing files. Its length is repeated in Load and in both conversion functions
// below.
const TProxyType ProxyTypes[5] = {P_NONE, P_SOCKS4, P_SOCKS5, P_HTTP, P_HTTPS};
// Indexed by ErrorLanguage: 0 is Russian and 1 is English, as Defaults assumes.
const TICQLangType Languages[2] = {LANG_RU, LANG_EN};

using TMember = std::variant<QString TSettings::*, int TSettings::*, bool TSettings::*>;

// The variant holds a pointer to a member, not a value, so one table serves every TSettings
// object. Which alternative it holds decides how the value is read and written.
struct TKey {
  const char* Name;
  TMember Member;
  // A password: stored protected; the older unmarked form it may still have in the file.
  bool Secret = false;
  TSecretStore::TOldForm Old = TSecretStore::TOldForm::Plain;
};

// Every stored value, by its key in the settings file.
const std::vector<TKey>& Keys() {
  using S = TSettings;
  using F = TSecretStore::TOldForm;
  // Built once, on the first call. A new setting of one of the three types needs just a row here
  // to be loaded and stored. A row's name is also what Store's Only list is matched against.
  static const std::vector<TKey> keys = {
      {"ICQServer", &S::ICQServer},
      {"ICQPort", &S::ICQPort},
      {"UseTLS", &S::UseTLS},
      {"TrayIcon", &S::TrayIcon},
      {"Notifications", &S::Notifications},
      {"InterfaceLanguage", &S::InterfaceLanguage},
      {"TLSPins", &S::TLSPins},
      {"TimeOut", &S::TimeOut},
      {"PortRangeFirst", &S::PortRangeFirst},
      {"PortRangeLast", &S::PortRangeLast},
      {"DisableDirectConnections", &S::DisableDirectConnections},
      {"FileProxy", &S::FileProxy},
      {"FileProxyAlways", &S::FileProxyAlways},
      {"PortMapping", &S::PortMapping},
      {"ProxyAuth", &S::ProxyAuth},
      {"ProxyHost", &S::ProxyHost},
      {"ProxyPass", &S::ProxyPass, true, F::Plain},
      {"ProxyPort", &S::ProxyPort},
      {"ProxyResolve", &S::ProxyResolve},
      {"ProxyType", &S::ProxyType},
      {"ErrorLanguage", &S::ErrorLanguage},
      {"VeltHomeDir", &S::VeltHomeDir},
      {"ReceiveDir", &S::ReceiveDir},
      {"AutoUIN", &S::AutoUIN},
      {"AutoPassword", &S::AutoPassword, true, F::Shifted},
      {"StartStatus", &S::StartStatus},
      {"Birthday", &S::Birthday},
      {"EnterSends", &S::EnterSends},
      {"LoadMainFormPos", &S::LoadMainFormPos},
      {"SaveMainFormPos", &S::SaveMainFormPos},
      {"ReconnectInterval", &S::ReconnectInterval},
      {"MaxLogLines", &S::MaxLogLines},
      {"KeepAliveInterval", &S::KeepAliveInterval},
      {"AutoAwayMessage", &S::AutoAwayMessage},
      {"StatusNote", &S::StatusNote},
      {"AutoAwayMinutes", &S::AutoAwayMinutes},
      {"AutoNAMinutes", &S::AutoNAMinutes},
      {"SpellCheck", &S::SpellCheck},
      {"SoundInICQ", &S::SoundInICQ},
      {"SoundOutICQ", &S::SoundOutICQ},
      {"SoundInSMS", &S::SoundInSMS},
      {"SoundOutSMS", &S::SoundOutSMS},
      {"SoundInURL", &S::SoundInURL},
      {"SoundOutURL", &S::SoundOutURL},
      {"SoundOutICQDirect", &S::SoundOutICQDirect},
      {"SoundOnline", &S::SoundOnline},
      {"SoundOffline", &S::SoundOffline},
      {"SoundDefault", &S::SoundDefault},
      {"Popups", &S::Popups},
      {"FlashWindowAllowed", &S::FlashWindowAllowed},
      {"ChatsInTaskBar", &S::ChatsInTaskBar},
      {"SaveOnExit", &S::SaveOnExit},
      {"UseAutoUIN", &S::UseAutoUIN},
      {"SortOrder", &S::SortOrder},
  };
  return keys;
}

// Looks the text up at run time. The literals are marked with QT_TRANSLATE_NOOP under the same
// context, or the translation tools would not collect them.
QString Tr(const char* Text) { return QCoreApplication::translate(Context, Text); }

// A value of the file as its type; false (and a message) when it is not one.
bool ReadString(const QVariant& Raw, QString& Out) {
  // QSettings reads an unquoted INI value with commas as a string list, so a hand-edited a, b is
  // refused here rather than cut short.
  if (Raw.typeId() != QMetaType::QString) return false;
  Out = Raw.toString();
  return true;
}

// A value read from the file is text, while one set earlier in this process may still be an int.
// Out changes only on success: " 12 " gives 12, while "12x" and an empty text fail.
bool ReadInteger(const QVariant& Raw, int& Out) {
  if (Raw.typeId() == QMetaType::Int) {
    Out = Raw.toInt();
    return true;
  }
  bool ok = false;
  int number = Raw.typeId() == QMetaType::QString ? Raw.toString().trimmed().toInt(&ok) : 0;
  if (ok) Out = number;
  return ok;
}

bool ReadBoolean(const QVariant& Raw, bool& Out) {
  QString text =
      Raw.typeId() == QMetaType::QString ? Raw.toString().trimmed().toLower() : QString();
  // Written by this process, the value is still a Bool in QSettings' cache.
  if (Raw.typeId() == QMetaType::Bool) text = Raw.toBool() ? u"true"_s : u"false"_s;
  // Accepts true, false, 1 and 0 in any letter case, so " TRUE " is read as true and "yes" is
  // refused. Load passes the member itself as Out, and a refused value leaves it as it was.
  const bool ok = text == QLatin1String("true") || text == QLatin1String("false") ||
                  text == QLatin1String("1") || text == QLatin1String("0");
  if (ok) Out = text == QLatin1String("true") || text == QLatin1String("1");
  return ok;
}

const char WrongType[] = QT_TRANSLATE_NOOP(
    "zv::app::TOptionsForm",
    "Не удалось прочесть %1 значение поля %2 из файла настроек (ключ %2). Будет использовано "
    "значение по умолчанию.");

QString WrongTypeText(const char* Name, const char* Kind) {
  // Both arguments go into one arg() call, which fills %1 and both places of %2 in a single pass.
  return Tr(WrongType).arg(Tr(Kind), QString::fromLatin1(Name));
}

const char KindString[] = QT_TRANSLATE_NOOP("zv::app::TOptionsForm", "строковое");
const char KindBoolean[] = QT_TRANSLATE_NOOP("zv::app::TOptionsForm", "логическое");
const char KindInteger[] = QT_TRANSLATE_NOOP("zv::app::TOptionsForm", "целочисленное");

}  // namespace

TSettings TSettings::Defaults() {
  TSettings s;
  s.VeltHomeDir = DefaultHomeDir();
  // The index must agree with the Languages array, where 1 is English.
  s.ErrorLanguage = CurrentInterfaceLanguage() == QLatin1String("en") ? 1 : 0;
  s.InterfaceLanguage = CurrentInterfaceLanguage();
  return s;
}

// Changes the object in place: a key that is absent or unreadable leaves its member alone, so the
// caller decides what the starting values are. Errors may be null, and then bad values are skipped
// silently.
void TSettings::Load(const QString& Path, TSecretStore& Secrets, QStringList* Errors) {
  QSettings settings(Path, QSettings::IniFormat);
  // A file that does not exist is no error to QSettings; it just holds no keys. A file that cannot
  // be read or parsed stops here, before any member has changed.
  if (settings.status() != QSettings::NoError) return;
  settings.beginGroup(Group);
  // A password from an earlier load must not survive a file that has none.
  AutoPassword.clear();
  auto wrong = [Errors](const char* Name, const char* Kind) {
    if (Errors) *Errors << WrongTypeText(Name, Kind);
  };
  for (const TKey& key : Keys()) {
    const QString name = QString::fromLatin1(key.Name);
    if (!settings.contains(name)) continue;
    const QVariant raw = settings.value(name);
    // get_if returns a pointer to the stored member pointer, or null for another type. That is why
    // the member is reached with two steps, this->*(*text).
    if (auto* text = std::get_if<QString TSettings::*>(&key.Member)) {
      QString value;
      if (!ReadString(raw, value)) {
        wrong(key.Name, KindString);
        continue;
      }
      // A secret that cannot be recovered comes back empty and is stored so, with no entry in
      // Errors.
      if (key.Secret) value = Secrets.Unprotect(name, value, key.Old);
      if (*text == &TSettings::InterfaceLanguage) {
        value = value.trimmed();
        // An unknown language code keeps the current language, also without a message.
        if (!IsInterfaceLanguage(value)) continue;
      }
      this->*(*text) = value;
    } else if (auto* number = std::get_if<int TSettings::*>(&key.Member)) {
      int value = 0;
      if (!ReadInteger(raw, value)) {
        wrong(key.Name, KindInteger);
        continue;
      }
      // A position out of its list changes nothing.
      const int positions = *number == &TSettings::ProxyType       ? 5
                            : *number == &TSettings::ErrorLanguage ? 2
                            : *number == &TSettings::StartStatus   ? int(StatusCaptions().size())
                                                                   : -1;
      // -1 marks a number with no list behind it, taken as it is. For ProxyType, 4 is accepted,
      // while 5 and -1 are ignored.
      if (positions < 0 || (value >= 0 && value < positions)) this->*(*number) = value;
    } else if (auto* flag = std::get_if<bool TSettings::*>(&key.Member)) {
      if (!ReadBoolean(raw, this->*(*flag))) wrong(key.Name, KindBoolean);
    }
  }
  // Read apart from the table because its valid range is 1 to 4, not a list position from 0. A
  // number outside it is ignored silently; text that is not a number is reported.
  if (settings.contains(QStringLiteral("ViewStyle"))) {
    int style = 0;
    if (!ReadInteger(settings.value(QStringLiteral("ViewStyle")), style))
      wrong("ViewStyle", KindInteger);
    else if (style >= 1 && style <= 4)
      ViewStyle = style;
  }
  BoundsRead = 0;
  // Tests the value just read by the loop above, so this block must come after it.
  if (LoadMainFormPos) {
    int parts[4] = {};
    const char* names[4] = {"VeltFormLeft", "VeltFormTop", "VeltFormWidth", "VeltFormHeight"};
    for (; BoundsRead < 4; ++BoundsRead) {
      bool ok = false;
      parts[BoundsRead] =
          settings.value(QString::fromLatin1(names[BoundsRead])).toString().toInt(&ok);
      // Reading stops at the first missing or bad part, and BoundsRead tells how many came before
      // it. With left 100, top 50 and no width, BoundsRead is 2 and Bounds is (100, 50) with zero
      // size, so BoundsRead has to be checked before Bounds is used.
      if (!ok) break;
    }
    Bounds = QRect(parts[0], parts[1], parts[2], parts[3]);
  }
  settings.endGroup();
}

// An empty Only means everything; otherwise just the named table keys are written and the rest of
// the file stays. One failed password does not stop the other values from being saved, but the
// result is then false.
bool TSettings::Store(const QString& Path, TSecretStore& Secrets, const QStringList& Only) const {
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QSettings settings(Path, QSettings::IniFormat);
  settings.beginGroup(Group);
  bool allKept = true;
  for (const TKey& key : Keys()) {
    const QString name = QString::fromLatin1(key.Name);
    if (!Only.isEmpty() && !Only.contains(name)) continue;
    QVariant value;
    if (auto* text = std::get_if<QString TSettings::*>(&key.Member)) {
      QString stored = this->*(*text);
      // Protect replaces stored with the marked form. On failure the key is skipped, as writing it
      // would put an empty value over the old one.
      if (key.Secret && !Secrets.Protect(name, this->*(*text), stored)) {
        allKept = false;  // the old value stays
        continue;
      }
      value = stored;
    } else if (auto* number = std::get_if<int TSettings::*>(&key.Member)) {
      value = this->*(*number);
    } else if (auto* flag = std::get_if<bool TSettings::*>(&key.Member)) {
      value = this->*(*flag);
    }
    settings.setValue(name, value);
  }
  // The view style and bounds have no row in the table, so a partial save leaves them untouched.
  if (Only.isEmpty()) {
    settings.setValue(QStringLiteral("ViewStyle"), ViewStyle);
    if (SaveMainFormPos) {
      settings.setValue(QStringLiteral("VeltFormLeft"), Bounds.left());
      settings.setValue(QStringLiteral("VeltFormTop"), Bounds.top());
      settings.setValue(QStringLiteral("VeltFormWidth"), Bounds.width());
      settings.setValue(QStringLiteral("VeltFormHeight"), Bounds.height());
    }
  }
  settings.endGroup();
  // Writes to disk now instead of later, so that status() below can report a failed write.
  settings.sync();
  return settings.status() == QSettings::NoError && allKept;
}

// May be called again after each change: every value is assigned afresh, and the pin list is
// emptied first so that old pins do not pile up.
void TSettings::ApplyToEngine(TICQClient& e) const {
  e.ICQServer = ToEngine(ICQServer);
  e.ICQPort = static_cast<Word>(ICQPort);
  e.UseTLS = UseTLS;
  e.TLSPins.Clear();
  // One pin per line. Lines without "=" are passed over, and spaces round the rest are trimmed.
  for (const QString& line : TLSPins.split(u'\n', Qt::SkipEmptyParts))
    if (line.contains(u'=')) e.TLSPins.Add(ToEngine(line.trimmed()));
  e.ConnectionTimeout = static_cast<Byte>(TimeOut);
  TICQClient::SetPortRange(static_cast<Word>(PortRangeFirst), static_cast<Word>(PortRangeLast));
  e.DisableDirectConnections = DisableDirectConnections;
  // "host:port", "host" (the proxy's usual port) or nothing (the server's host).
  const QString proxy = FileProxy.trimmed();
  // The last colon is taken as the one before the port. "relay:443" gives host relay and port 443;
  // "relay" has no colon and gets port 5190.
  const qsizetype colon = proxy.lastIndexOf(u':');
  bool portOk = false;
  const int port = colon > 0 ? proxy.mid(colon + 1).toInt(&portOk) : 0;
  const bool hasPort = portOk && port > 0 && port < 65536;
  e.OFTProxyHost = ToEngine(hasPort ? proxy.left(colon) : proxy);
  e.OFTProxyPort = static_cast<Word>(hasPort ? port : 5190);
  e.OFTAlwaysProxy = FileProxyAlways;
  e.PortMapping = PortMapping;
  e.ProxyType = ProxyTypeAt(ProxyType);
  e.ProxyAuth = ProxyAuth;
  e.ProxyHost = ToEngine(ProxyHost);
  e.ProxyPass = ToEngine(ProxyPass);
  e.ProxyPort = static_cast<Word>(ProxyPort);
  e.ProxyResolve = ProxyResolve;
  e.ProxyUserID = ToEngine(ProxyUserID);
  e.AutoAwayMessage = ToEngine(AutoAwayMessage);
  // The note is set only if it differs, so applying unchanged settings does not set it again.
  if (e.StatusNote() != StatusNote.toStdString()) e.SetStatusNote(StatusNote.toStdString());
  // The check guards the array index, because Load is not the only way a value can get into this
  // member.
  if (ErrorLanguage >= 0 && ErrorLanguage < 2) e.SetErrorLanguage(Languages[ErrorLanguage]);
}

// An empty result means the directory exists or was made; otherwise it is the message to show.
QString TSettings::MakeHomeDir() const {
  if (QDir(VeltHomeDir).exists() || QDir().mkpath(VeltHomeDir)) return {};
  return Tr(QT_TRANSLATE_NOOP("zv::app::TOptionsForm",
                              "Ошибка при создании домашней директории для Вельта!"));
}

// Any index outside the array means no proxy, including the -1 that ProxyTypeIndex gives for a
// type it does not find.
TProxyType TSettings::ProxyTypeAt(int Index) {
  return Index >= 0 && Index < 5 ? ProxyTypes[Index] : P_NONE;
}

int TSettings::ProxyTypeIndex(TProxyType Type) {
  for (int i = 0; i < 5; ++i)
    if (ProxyTypes[i] == Type) return i;
  return -1;
}

}  // namespace zv::app
