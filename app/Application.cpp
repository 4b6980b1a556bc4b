/*
 * Builds the program's long-lived objects from the stored settings and the command line, wires
 * them together and takes them down again. Settings are loaded and overridden before a window
 * exists, so the main window starts with final values; problems met on the way are kept and shown
 * once it can own the message boxes. The logon window's signals then carry the user's choices to
 * the options window.
 */
#include "app/Application.h"

#include "app/MessageBox.h"
#include "app/Settings.h"

namespace zv::app {

TApplicationWindows::TApplicationWindows(const TStartOverrides& Overrides) {
  Secrets = std::make_unique<TSecretStore>(ConfigDir() + QStringLiteral("/zorvik-icq.key"), true);
  TSettings settings = TSettings::Defaults();
  QStringList errors;
  settings.Load(SettingsFilePath(), *Secrets, &errors);
  // What the command line gives takes the place of the stored values for this run.
  if (!Overrides.Server.isEmpty()) settings.ICQServer = Overrides.Server;
  // A port of 0 or less leaves the stored one in effect.
  if (Overrides.Port > 0) settings.ICQPort = Overrides.Port;
  if (!Overrides.UIN.isEmpty()) settings.AutoUIN = Overrides.UIN;
  if (!Overrides.Password.isEmpty()) settings.AutoPassword = Overrides.Password;
  if (Overrides.TLS) settings.UseTLS = true;
  const QString home = settings.MakeHomeDir();

  VeltForm = std::make_unique<TVeltForm>();
  VeltForm->ApplySettings(settings);
  VeltForm->show();
  LogonForm = std::make_unique<TLogonForm>();
  VeltForm->SetLogonForm(LogonForm.get());
  OptionsForm = std::make_unique<TOptionsForm>(VeltForm.get(), *Secrets);
  const QString caption = QCoreApplication::translate("zv::app::TOptionsForm", "ZV - ошибка");
  for (const QString& error : errors)
    ShowMessageLater(VeltForm.get(), QMessageBox::Critical, caption, error);
  if (!home.isEmpty())
    ShowMessageLater(VeltForm.get(), QMessageBox::Critical,
                     QCoreApplication::translate("zv::app::TOptionsForm", "Вельт - ошибка"), home);
  QObject::connect(LogonForm.get(), &TLogonForm::ServerChosen, OptionsForm.get(),
                   &TOptionsForm::SetServer);
  QObject::connect(LogonForm.get(), &TLogonForm::StoreRequested, OptionsForm.get(),
                   &TOptionsForm::SetAutoLogon);
  LogonForm->SetServer(settings.ICQServer, settings.ICQPort, settings.UseTLS);
  // Everything is in place: the first status choice may sign on at once.
  VeltForm->ChooseStartStatus(settings.StartStatus);
}

TApplicationWindows::~TApplicationWindows() {
  OptionsForm.reset();
  // The main window was given a bare pointer to the logon window, so it is cleared before that
  // window goes. The secrets go last, because the options window was given a reference to them.
  VeltForm->SetLogonForm(nullptr);
  LogonForm.reset();
  VeltForm.reset();
  Secrets.reset();
}

}  // namespace zv::app
