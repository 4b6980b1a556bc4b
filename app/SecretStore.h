#pragma once

// Passwords kept in the settings never as plain text: in the desktop keyring (Secret Service or
// KWallet, through QtKeychain) when one answers, otherwise encrypted with libsodium's secretbox
// under a random key in a file beside the settings that only the user can read.
//
// The settings file holds a marker per value: "keyring:" (the secret is in the keyring under the
// value's name) or "sodium:" followed by the nonce and the ciphertext in base64. Older forms are
// read too: a plain text, or (for the automatic logon password) each character code raised by
// OldShift.

#include <QCoreApplication>
#include <QString>

namespace zv::app {

enum class TSecretBackend { Keyring, EncryptedFile };

class TSecretStore {
  Q_DECLARE_TR_FUNCTIONS(zv::app::TSecretStore)

 public:
  static constexpr int OldShift = 7;

  // KeyFile: the key's file; the keyring is tried unless UseKeyring is false (or ZV_KEYRING=off).
  TSecretStore(QString KeyFile, bool UseKeyring);

  // The form to write into the settings for Name's secret (an empty secret stays empty) goes to
  // Stored; false when the secret cannot be protected (no keyring and no key file can be made):
  // nothing is to be written then, the secret never in the clear.
  bool Protect(const QString& Name, const QString& Secret, QString& Stored);
  // The secret from what the settings hold; Old is the older form to expect for unmarked text.
  enum class TOldForm { Plain, Shifted };
  QString Unprotect(const QString& Name, const QString& Stored, TOldForm Old);
  TSecretBackend Backend() const { return FBackend; }
  QString KeyFile() const { return FKeyFile; }
  // A line for the options window.
  QString Description() const;

 private:
  bool KeyringWrite(const QString& Name, const QString& Secret);
  bool KeyringRead(const QString& Name, QString& Secret);
  bool LoadKey(bool Create);
  QString FKeyFile;
  bool KeyringTried = false;
  bool KeyringWorks = false;
  bool UseKeyring;
  TSecretBackend FBackend = TSecretBackend::EncryptedFile;
  unsigned char Key[32] = {};
  bool HaveKey = false;
};

}  // namespace zv::app
