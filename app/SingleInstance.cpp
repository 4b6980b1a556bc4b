#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace zv::app {
namespace {

QString RuntimeFolder() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir;
}

// Asks the instance listening on Name to show itself; false when none answers.
bool AskToShow(const QString& Name) {
  QLocalSocket socket;
  socket.connectToServer(Name);
  if (!socket.waitForConnected(1000)) return false;
  socket.write("show\n");
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& SettingsFolder, QObject* Parent) : QObject(Parent) {
  const QByteArray folder = QFileInfo(SettingsFolder).absoluteFilePath().toUtf8();
  const QString key = QString::fromLatin1(
      QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
  Name = RuntimeFolder() + QStringLiteral("/zorvik-icq-") + QString::number(getuid()) + u'-' + key;
  Lock = std::make_unique<QLockFile>(Name + QStringLiteral(".lock"));
  Lock->setStaleLockTime(0);  // a lock is stale only when its process is gone
  Server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&Server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = Server.nextPendingConnection()) {
      connect(s, &QLocalSocket::readyRead, this, [this, s] {
        if (s->readAll().startsWith("show")) emit Activated();
        s->disconnectFromServer();
      });
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
  });
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Start() {
  // The lock decides who is first; the one that holds it may have its socket up a moment later.
  QDeadlineTimer deadline(3000);
  while (!Lock->tryLock(0)) {
    if (AskToShow(Name)) return false;
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  QLocalServer::removeServer(Name);  // left by a process that is gone
  Server.listen(Name);
  return true;
}

}  // namespace zv::app
