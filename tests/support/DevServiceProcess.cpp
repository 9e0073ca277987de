/*
 * Runs the development service's program as a child process and reads its address from the first
 * line it prints. stop() ends it, politely and then by force, and hands back its standard error.
 * The two other helpers work on the service's state folder through DevStore rather than over the
 * network: createSession() writes an account and session before the program starts, and
 * storedFile() reads a committed file back and opens its sealed parts with the bucket's key.
 */
#include "DevServiceProcess.h"

#include <QProcessEnvironment>

#include <stdexcept>

#include "DevStore.h"
#include "SealedStreamReader.h"

namespace pm::test {

namespace {
constexpr int kStartTimeoutMs = 10'000;
}  // namespace

DevServiceProcess::DevServiceProcess(QString stateDirectory, qint64 partSize, const QString& loggingRules)
    : stateDirectory_(std::move(stateDirectory)) {
  // Forwarded, standard error reaches the test's own output at once, and stop() then finds nothing
  // buffered to return.
  if (loggingRules.isEmpty()) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  } else {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
    process_.setProcessEnvironment(environment);
  }
  // Port 0 lets the program take any free port; the address it settled on is the first line of its
  // standard output.
  process_.start(QStringLiteral(PM_DEVSERVICE_PROGRAM),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state-dir"),
                  stateDirectory_, QStringLiteral("--part-size"), QString::number(partSize)});
  // Each wait allows up to ten seconds for more output, so a URL arriving in several pieces may
  // take longer overall; the program ending before a full line also throws.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(kStartTimeoutMs))
      throw std::runtime_error("the development service printed no URL");
  }
  url_ = QUrl(QString::fromUtf8(process_.readLine()).trimmed());
  if (!url_.isValid()) throw std::runtime_error("the development service printed no usable URL");
}

DevServiceProcess::~DevServiceProcess() {
  stop();
}

QString DevServiceProcess::stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    // Terminate asks the program to end; kill follows only if it is still running five seconds
    // later.
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  return QString::fromLocal8Bit(process_.readAllStandardError());
}

QString DevServiceProcess::createSession(const QString& stateDirectory, const QString& email, bool subscribed) {
  dev::DevStore store(stateDirectory);
  if (!store.isUsable()) throw std::runtime_error("cannot write the development service's state");
  // An account made already stays as it is.
  store.write([&](dev::StoreTransaction& transaction) { transaction.addAccount(email, subscribed); });
  return store.createSession(email);
}

std::optional<QByteArray> DevServiceProcess::storedFile(const QString& path) const {
  // One read transaction: the buckets, files and tags of one committed moment of the running service.
  const dev::DevStore store(stateDirectory_);
  struct Found {
    dev::StoredBucket bucket;
    dev::StoredFile file;
  };
  const std::optional<Found> found =
      store.read([&](dev::StoreTransaction& transaction) -> std::optional<Found> {
        for (const dev::StoredBucket& bucket : transaction.buckets()) {
          for (const dev::StoredFile& file : transaction.files(bucket.id)) {
            if (file.path == path && file.isComplete()) return Found{bucket, file};
          }
        }
        return std::nullopt;
      });
  if (!found) return std::nullopt;
  QStringList parts;
  // Part numbers start at 1, so a file with a partCount of 3 reads parts 1, 2 and 3 in order.
  for (int number = 1; number <= found->file.partCount; ++number)
    parts.append(store.partFile(found->bucket.id, found->file, number));
  dev::SealedStreamReader reader(parts, found->bucket.key);
  if (!reader.open()) throw std::runtime_error(reader.failure().toStdString());
  QByteArray bytes;
  while (!reader.atEnd()) {
    const std::optional<QByteArray> chunk = reader.nextChunk();
    // A missing chunk before the end means the parts do not open to a whole file, and the reader's
    // failure text becomes the exception message.
    if (!chunk) throw std::runtime_error(reader.failure().toStdString());
    bytes += *chunk;
  }
  return bytes;
}

}  // namespace pm::test
