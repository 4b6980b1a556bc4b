#pragma once

// The options window: edits the engine's settings and the application's, and moves them between
// its controls, the settings file, the engine and the application-wide settings (LoadOptions,
// StoreOptions, ApplyOptions, RejectOptions).

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "app/OptionsHost.h"
#include "app/SecretStore.h"
#include "app/VeltCommonUnit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QSettings;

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
  // Creating the window loads and applies the settings and makes the main window's first status
  // choice (which may sign on at once).
  explicit TOptionsForm(TOptionsHost* Velt, const TStartOverrides& Overrides = {},
                        QWidget* Parent = nullptr);
  ~TOptionsForm() override;

  void LoadOptions();
  bool StoreOptions();
  // Writes only the values named (all when none is named).
  bool StoreValues(const QStringList& Only);
  void ApplyOptions();
  void RejectOptions();
  // The logon dialog's "Запомнить".
  void SetAutoLogon(const QString& UIN, const QString& Password);
  // The server chosen in the logon dialog: into these fields and the engine (kept with the
  // other logon values when they are remembered).
  void SetServer(const QString& Host, int Port, bool TLS);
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

 private:
  struct TValue {
    const char* Name;
    enum TType { String, Integer, Boolean } Type;
    std::function<QVariant()> Get;
    std::function<void(const QVariant&)> Set;
  };
  void CreateControls();
  void DefineValues();
  bool ReadValue(QSettings& Settings, const TValue& Value, QVariant& Out);
  void UpdateSecretsLabel();

  struct TSound {
    QLineEdit* Edit;
    const char* Name;
    QString TVeltCommon::*Value;
  };

  TOptionsHost* Velt;
  std::vector<TSound> Sounds;  // in the order of the settings
  std::vector<TValue> Values;  // in the order StoreOptions writes them
  std::unique_ptr<TSecretStore> FSecrets;
};

}  // namespace zv::app
