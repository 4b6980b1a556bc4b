#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>
#include <memory>

#include "app/VeltCommonUnit.h"

namespace zv::app {

namespace {

struct TInstalled {
  QString Code = QStringLiteral("ru");
  std::unique_ptr<QTranslator> Own;  // our texts
  std::unique_ptr<QTranslator> Qt;   // Qt's own dialogs and context menus
};

TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

// Loads the translation File from Folder and installs it; null when there is none.
std::unique_ptr<QTranslator> Install(const QString& File, const QString& Folder) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(File, Folder) || !QCoreApplication::installTranslator(translator.get()))
    return nullptr;
  return translator;
}

}  // namespace

bool IsInterfaceLanguage(const QString& Code) {
  for (const TInterfaceLanguage& l : InterfaceLanguages)
    if (Code == QLatin1String(l.Code)) return true;
  return false;
}

QString StoredInterfaceLanguage() {
  QSettings settings(SettingsFilePath(), QSettings::IniFormat);
  QString code = settings.value(QStringLiteral("Velt/InterfaceLanguage")).toString().trimmed();
  return IsInterfaceLanguage(code) ? code : QStringLiteral("ru");
}

bool InstallInterfaceLanguage(const QString& Code) {
  TInstalled& now = Installed();
  if (now.Own) QCoreApplication::removeTranslator(now.Own.get());
  if (now.Qt) QCoreApplication::removeTranslator(now.Qt.get());
  now.Own.reset();
  now.Qt.reset();
  bool offered = IsInterfaceLanguage(Code);
  now.Code = offered ? Code : QStringLiteral("ru");
  if (now.Code != QLatin1String("ru")) {
    now.Own = Install(QStringLiteral("zorvik-icq_") + now.Code, QStringLiteral(":/translations"));
    if (!now.Own) {  // a build without the translation: the texts stay Russian
      now.Code = QStringLiteral("ru");
      return false;
    }
  }
  // Qt's standard dialogs in the same language, where the system has the translation (Qt's own
  // texts are English without one).
  now.Qt = Install(QStringLiteral("qtbase_") + now.Code,
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  return offered;
}

QString CurrentInterfaceLanguage() { return Installed().Code; }

}  // namespace zv::app
