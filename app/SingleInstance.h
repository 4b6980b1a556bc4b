#pragma once

// One running application per settings folder: a second start with the same folder asks the
// first to show its window and ends, so that two processes never share one UIN, one settings
// file or one history. The first holds a lock file and a local socket in the user's runtime
// folder, both named after the settings folder.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace zv::app {

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit TSingleInstance(const QString& SettingsFolder, QObject* Parent = nullptr);
  ~TSingleInstance() override;

  // True when this is the first instance for the folder (it listens now); false when another
  // runs, which has been asked to show itself (or could not be reached in time).
  bool Start();
  // The name of the socket (for messages).
  const QString& SocketName() const { return Name; }

 signals:
  // A later start asked for the window.
  void Activated();

 private:
  QString Name;
  std::unique_ptr<QLockFile> Lock;
  QLocalServer Server;
};

}  // namespace zv::app
