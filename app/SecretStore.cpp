/*
 * Turns a password into a string fit for the settings file and back again. Protect tries the
 * desktop keyring first and falls back to encryption under a key held in a file; the marker it
 * puts in front tells Unprotect which way to go back. The outcome of keyring calls is remembered
 * in KeyringTried and KeyringWorks, and the key is cached once LoadKey has it. Unprotect answers a
 * failure with an empty string, just as it does an empty stored value.
 */
#include "app/SecretStore.h"

#include <sodium.h>

#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"

namespace zv::app {

namespace {
const QString KeyringService = QStringLiteral("zorvik-icq");
const QString KeyringMarker = QStringLiteral("keyring:");
const QString SodiumMarker = QStringLiteral("sodium:");

// Runs a keyring job to its end, at most a few seconds.
bool RunJob(QKeychain::Job& Job) {
  // QtKeychain jobs are asynchronous; a local event loop makes the call wait. The loop is also the
  // context of the connection, so a job that finishes after the timeout cannot reach these locals
  // once they are gone.
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&Job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  // The callers keep the job on the stack, so it must not delete itself.
  Job.setAutoDelete(false);
  Job.start();
  // The job may finish inside start(). A quit() before exec() has no effect, so entering the loop
  // then would wait out the full five seconds.
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return finished && Job.error() == QKeychain::NoError;
}
}  // namespace

TSecretStore::TSecretStore(QString KeyFile, bool UseKeyring)
    : FKeyFile(std::move(KeyFile)), UseKeyring(UseKeyring) {
  // The parameter hides the member of the same name, hence this->.
  if (qEnvironmentVariable("ZV_KEYRING") == QStringLiteral("off")) this->UseKeyring = false;
  // Without a session bus no keyring can answer: do not wait for one.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) this->UseKeyring = false;
  if (sodium_init() < 0) HaveKey = false;
}

bool TSecretStore::KeyringWrite(const QString& Name, const QString& Secret) {
  QKeychain::WritePasswordJob job(KeyringService);
  // Keeps QtKeychain from falling back to plain text storage when it finds no keyring.
  job.setInsecureFallback(false);
  job.setKey(Name);
  job.setTextData(Secret);
  return RunJob(job);
}

bool TSecretStore::KeyringRead(const QString& Name, QString& Secret) {
  QKeychain::ReadPasswordJob job(KeyringService);
  job.setInsecureFallback(false);
  job.setKey(Name);
  if (!RunJob(job)) return false;
  Secret = job.textData();
  return true;
}

// Gets the key into memory, making the file only if Create is set. An existing file of the wrong
// length gives false and is left alone: a new key could not open values encrypted under the old
// one.
bool TSecretStore::LoadKey(bool Create) {
  if (HaveKey) return true;
  QByteArray path = QFile::encodeName(FKeyFile);
  int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t got = read(fd, Key, sizeof Key);
    close(fd);
    HaveKey = got == static_cast<ssize_t>(sizeof Key);
    return HaveKey;
  }
  if (!Create) return false;
  QDir().mkpath(QFileInfo(FKeyFile).absolutePath());
  // O_EXCL makes this fail if the file exists, for instance when it could not be opened for
  // reading above, so a key is not overwritten.
  fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  randombytes_buf(Key, sizeof Key);
  bool ok = write(fd, Key, sizeof Key) == static_cast<ssize_t>(sizeof Key);
  // close() stands first so that it runs even after a failed write, and its own error counts as
  // well.
  ok = close(fd) == 0 && ok;
  HaveKey = ok;
  // A partly written file would fail the length check at each later load.
  if (!ok) unlink(path.constData());
  return ok;
}

bool TSecretStore::Protect(const QString& Name, const QString& Secret, QString& Stored) {
  Stored.clear();
  if (Secret.isEmpty()) return true;
  // After a failed write the keyring is not tried again by this object, which spares the user a
  // wait per password. A successful write or read keeps it in use.
  if (UseKeyring && (!KeyringTried || KeyringWorks)) {
    KeyringTried = true;
    KeyringWorks = KeyringWrite(Name, Secret);
    if (KeyringWorks) {
      FBackend = TSecretBackend::Keyring;
      Stored = KeyringMarker;
      return true;
    }
  }
  FBackend = TSecretBackend::EncryptedFile;
  if (!LoadKey(true)) return false;
  QByteArray plain = Secret.toUtf8();
  // The box is nonce, then authentication code, then ciphertext: a 5-byte password takes 24 + 16 +
  // 5 = 45 bytes, or 60 characters in base64.
  QByteArray box(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) +
                     plain.size(),
                 '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  // secretbox needs a different nonce for each message under one key, so the same password is
  // stored differently each time.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<unsigned long long>(plain.size()), nonce, Key);
  sodium_memzero(plain.data(), static_cast<size_t>(plain.size()));
  Stored = SodiumMarker + QString::fromLatin1(box.toBase64());
  return true;
}

QString TSecretStore::Unprotect(const QString& Name, const QString& Stored, TOldForm Old) {
  if (Stored.startsWith(KeyringMarker)) {
    QString secret;
    if (UseKeyring && KeyringRead(Name, secret)) {
      KeyringTried = KeyringWorks = true;
      FBackend = TSecretBackend::Keyring;
      return secret;
    }
    return QString();
  }
  if (Stored.startsWith(SodiumMarker)) {
    QByteArray box = QByteArray::fromBase64(Stored.mid(SodiumMarker.size()).toLatin1());
    qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // A box under 40 bytes cannot hold a nonce and a code, and would make the length below
    // negative. No key is created here, as a new one could not open an old box.
    if (box.size() < overhead || !LoadKey(false)) return QString();
    QByteArray plain(box.size() - overhead, '\0');
    auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    // The length passed covers the code and the ciphertext but not the nonce: 21 for a box of 45.
    // A changed box or another key fails the authentication check and gives an empty result.
    if (crypto_secretbox_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(box.size()) - crypto_secretbox_NONCEBYTES, nonce,
            Key) != 0)
      return QString();
    return QString::fromUtf8(plain);
  }
  if (Old == TOldForm::Plain) return Stored;
  // The older form shifted the bytes of the text in the network code page.
  std::string bytes = Stored.toLatin1().toStdString();
  // Works modulo 256: with a shift of 7, 'h' (104) becomes 'a' (97), and 3 wraps round to 252.
  for (char& c : bytes) c = static_cast<char>((static_cast<unsigned char>(c) - OldShift) & 0xFF);
  return QString::fromStdString(CodePageToUTF8(bytes));
}

// FBackend follows the last Protect that reached a backend or the last successful keyring read;
// until then it names the encrypted file.
QString TSecretStore::Description() const {
  if (FBackend == TSecretBackend::Keyring)
    return tr("Пароли хранятся в связке ключей рабочего стола.");
  return tr("Пароли хранятся зашифрованными; ключ в файле %1 (доступен только вам).").arg(FKeyFile);
}

}  // namespace zv::app
