/*
 * Sets up and watches a development service for the agent benchmarks. DevServiceStage signs in an
 * account, can put its session token in the keyring, and then starts the service. writeFiles makes
 * the numbered files to send. waitUntilStored polls a StoredFiles count until the service holds
 * the number wanted. StoredFiles keeps each file folder it has seen with a part-1 file, so its
 * count only grows from call to call.
 */
#include "DevServiceStage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <stdexcept>

#include "core/SessionToken.h"
#include "platform/Keychain.h"

namespace pm::bench {

// parts_ becomes <stateDirectory>/parts; nothing is read from disk until count().
StoredFiles::StoredFiles(const QString& stateDirectory)
    : parts_(QDir(stateDirectory).filePath(QStringLiteral("parts"))) {}

qsizetype StoredFiles::count() {
  QDirIterator buckets(parts_, QDir::Dirs | QDir::NoDotAndDotDot);
  while (buckets.hasNext()) {
    QDirIterator files(buckets.next(), QDir::Dirs | QDir::NoDotAndDotDot);
    while (files.hasNext()) {
      const QString file = files.next();
      if (!held_.contains(file) && !QDir(file).entryList({QStringLiteral("part-1-*")}, QDir::Files).isEmpty())
        held_.insert(file);
    }
  }
  return held_.size();
}

bool waitUntilStored(const QString& stateDirectory, qsizetype files, std::chrono::milliseconds timeout,
                     const std::function<bool()>& stillRunning) {
  StoredFiles stored(stateDirectory);
  QElapsedTimer timer;
  timer.start();
  // Listing a folder of many thousand entries costs this process, not the measured ones; less often then.
  const unsigned long pollMs = files > 1000 ? 200 : 20;
  while (stored.count() < files) {
    // The timeout and stillRunning are only checked after a count falls short. A count that is
    // already complete returns true even past the timeout.
    if (timer.elapsed() > timeout.count() || !stillRunning()) return false;
    QThread::msleep(pollMs);
    // Lets the agent's process object notice when the agent has ended.
    QCoreApplication::processEvents();
  }
  return true;
}

// The session is created in stateDirectory before the service process is built on it. With
// keepTokenInKeyring, the token is read back from the keyring, and a mismatch throws before any
// service is started.
DevServiceStage::DevServiceStage(const QString& folder, bool keepTokenInKeyring) : stateDirectory(folder) {
  token = pm::test::DevServiceProcess::createSession(stateDirectory, QStringLiteral("bench@example.com"));
  if (keepTokenInKeyring) {
    pm::SecretServiceKeychain keychain;
    pm::storeKeychainString(keychain, token, pm::sessionTokenAccount());
    if (pm::loadKeychainString(keychain, pm::sessionTokenAccount()) != token)
      throw std::runtime_error("the private keyring did not keep the session token");
  }
  service = std::make_unique<pm::test::DevServiceProcess>(stateDirectory);
}

QStringList writeFiles(const QString& folder, int count, qint64 extraBytes) {
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot make the folder of files");
  QStringList names;
  names.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Six digits with leading zeros, so i = 42 gives "000042".
    const QString name = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
    QByteArray bytes = QByteArray("file ") + QByteArray::number(i) + '\n';
    // Pads the header "file <i>\n" with one letter up to kFileBytes + extraBytes. For i = 3 and
    // extraBytes 0, the 7-byte header gets 1017 'd's, 1024 bytes in all. The numbered header keeps
    // every file's bytes distinct.
    bytes.append(QByteArray(kFileBytes + extraBytes - bytes.size(), char('a' + i % 26)));
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
      throw std::runtime_error("cannot write the files to send");
    names.append(name);
  }
  return names;
}

}  // namespace pm::bench
