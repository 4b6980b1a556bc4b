#pragma once

// The options window: edits a copy of the settings in effect (TSettings) and puts it into effect
// (ApplyOptions), stores it (StoreOptions), reads the file anew (LoadOptions) or shows what is in
// effect again (RejectOptions).

#include <QDialog>
#include <vector>

#include "app/OptionsHost.h"
#include "app/SecretStore.h"
#include "app/Settings.h"
#include "app/VeltCommonUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace zv::app {

// Settings given on the command line for this run: they take the place of the stored ones and
// are written only when the user stores the options.
struct TStartOverrides {
  QString Server;
  int Port = 0;
  QString UIN;
  QString Password;
  bool TLS = false;  // TLS on, whatever is stored
  QString Language;  // the interface language of this run ("ru", "en")
};

class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  // The window shows the settings in effect; Secrets protects the passwords it stores.
  TOptionsForm(TOptionsHost* Host, TSecretStore& Secrets, QWidget* Parent = nullptr);
  ~TOptionsForm() override;

  // The controls show a settings value; the value they show (the rest as in effect).
  void ShowSettings(const TSettings& Settings);
  TSettings EditedSettings() const;
  // The settings file read anew over what is in effect, put into effect and shown.
  void LoadOptions();
  // The value of the controls into the file.
  bool StoreOptions();
  // A settings value into the file: only the values named (all when none is named). A failure
  // is reported in a box.
  bool StoreSettings(const TSettings& Settings, const QStringList& Only = {});
  void ApplyOptions();
  void RejectOptions();
  // The logon dialog's "Запомнить": the UIN, the password and the server, put into effect and
  // stored, and nothing else.
  void SetAutoLogon(const QString& UIN, const QString& Password);
  // The server chosen in the logon dialog: into these fields and the engine (kept with the
  // other logon values when they are remembered).
  void SetServer(const QString& Address, int Port, bool TLS);
  // A server's certificate trusted on first use: its fingerprint goes into the list, and into
  // the settings file at once.
  void KeepTLSPin(const QString& Server, const QString& Fingerprint);
  const TSecretStore& Secrets() const { return *FSecrets; }

  QLineEdit* ICQServerEdit;
  QSpinBox* ICQPortSpinEdit;
  QCheckBox* UseTLSCheckBox;
  QCheckBox* TrayIconCheckBox;
  QCheckBox* NotificationsCheckBox;
  QComboBox* InterfaceLanguageComboBox;
  QPlainTextEdit* TLSPinsMemo;
  QSpinBox* TimeoutSpinEdit;
  QSpinBox* PortRangeFirstSpinEdit;
  QSpinBox* PortRangeLastSpinEdit;
  QCheckBox* DisableDCCheckBox;
  QLineEdit* FileProxyEdit;
  QCheckBox* FileProxyAlwaysCheckBox;
  QCheckBox* PortMappingCheckBox;
  QCheckBox* ProxyAuthCheckBox;
  QLineEdit* ProxyHostEdit;
  QLineEdit* ProxyPassEdit;
  QSpinBox* ProxyPortSpinEdit;
  QCheckBox* ProxyResolveCheckBox;
  QComboBox* ProxyTypeComboBox;
  QLineEdit* UserIDEdit;
  QComboBox* LanguageComboBox;
  QLineEdit* ReceiveDirEdit = nullptr;
  QLineEdit* VeltHomeDirEdit;
  QLineEdit* AutoUINEdit;
  QLineEdit* AutoPasswordEdit;
  QComboBox* StartStatusComboBox;
  QCheckBox* BirthdayCheckBox;
  QCheckBox* LoadPosCheckBox;
  QCheckBox* SavePosCheckBox;
  QSpinBox* ReconnectIntervalSpinEdit;
  QSpinBox* AutoAwaySpinEdit;
  QSpinBox* AutoNASpinEdit;
  QCheckBox* SpellCheckBox;
  QSpinBox* MaxLogLinesSpinEdit;
  QCheckBox* EnterSendsCheckBox;
  QSpinBox* KeepAliveSpinEdit;
  QPlainTextEdit* AutoAwayMsgMemo;
  QLineEdit* SoundInICQEdit;
  QLineEdit* SoundOutICQEdit;
  QLineEdit* SoundInSMSEdit;
  QLineEdit* SoundOutSMSEdit;
  QLineEdit* SoundInURLEdit;
  QLineEdit* SoundOutURLEdit;
  QLineEdit* SoundOutICQDirectEdit;
  QLineEdit* SoundOnlineEdit;
  QLineEdit* SoundOfflineEdit;
  QLineEdit* SoundDefaultEdit;
  QLabel* SecretsLabel;

 public slots:
  void done(int Result) override;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void CreateControls();
  void UpdateSecretsLabel();

  struct TSound {
    QLineEdit* Edit;
    QString TVeltCommon::*Value;
  };

  TOptionsHost* Host;
  std::vector<TSound> Sounds;  // in the order of the settings
  TSecretStore* FSecrets;
};

}  // namespace zv::app
