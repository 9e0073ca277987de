/*
 * Implements the connection kind that copies units into a synced folder on this computer. Static
 * helpers find the root (the environment variable, else the data location), judge whether it is a
 * mounted folder, make the container's Documents folder, and probe whether that folder can be
 * written, publishing the result in shared defaults together with a notification. registerUnits()
 * makes the bucket's folder once through the shared BucketFolders and reserves a unique path for
 * each unit in files_, placed_ and wanted_. upload() runs the copy on a worker pool and records
 * the identity of the copied file, and withdraw() waits for the copy to end and deletes the file
 * only while it is still that copy.
 */
#include "ICloudUploader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "connectors/NameKey.h"
#include "connectors/ProgressPoster.h"
#include "connectors/SyncedFolderCopy.h"
#include "core/ICloudAvailability.h"
#include "core/Identifiers.h"
#include "platform/Log.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "upload/PathPieces.h"

namespace pm {

namespace {

// Whether anything (a file, a folder, a link, even a dangling one) has this name.
bool existsOnDisk(const QString& path) {
  const QFileInfo info(path);
  // exists() follows a link and so reports false for a dangling one; isSymLink() still counts it.
  return info.exists() || info.isSymLink();
}

}  // namespace

QString ICloudUploader::standardRoot() {
  const QString configured = qEnvironmentVariable(kRootVariable);
  if (!configured.isEmpty()) return configured;
  // With GenericDataLocation at ~/.local/share, for example, this gives
  // ~/.local/share/parcelmoor/drive.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/parcelmoor/drive");
}

bool ICloudUploader::rootIsThere(const QString& root, const MountSources& mounts) {
  return !root.isEmpty() && QFileInfo(root).isDir() && !isOnUnmountedMountPoint(root, mounts);
}

std::optional<QString> ICloudUploader::documentsFolder(const QString& root, const MountSources& mounts) {
  if (!rootIsThere(root, mounts)) return std::nullopt;
  const QString documents = QDir(root).filePath(QLatin1String(kContainer) + QLatin1Char('/') + QLatin1String(kDocuments));
  // A failed mkpath is not reported here; the availability probe shows it when it cannot write.
  QDir().mkpath(documents);
  return documents;
}

std::optional<QString> ICloudUploader::baseFolder(const UploaderConfig& config, const QString& root,
                                                  const MountSources& mounts) {
  const std::optional<QString> documents = documentsFolder(root, mounts);
  if (!documents) return std::nullopt;
  const QStringList pieces = pathPieces(config.keyPrefix);
  // An empty prefix puts buckets straight into Documents; a prefix "a/b" gives
  // ".../Documents/a/b".
  if (pieces.isEmpty()) return documents;
  return *documents + QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

QString ICloudUploader::switchedOffText() {
  return QCoreApplication::translate("ICloudUploader", "The synced folder is switched off on this computer.");
}

std::optional<QString> ICloudUploader::checkAvailability(const QString& root, SharedDefaults& defaults,
                                                         Signals* signals, const MountSources& mounts) {
  std::optional<QString> problem;
  if (const std::optional<QString> documents = documentsFolder(root, mounts)) {
    // The random UUID, opened with NewOnly, never opens or clobbers an existing file.
    QFile probe(*documents + QLatin1Char('/') + QLatin1String(kProbePrefix) + uuidText(QUuid::createUuid()));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      problem = probe.errorString();
    } else {
      probe.close();
      // A probe that cannot be removed also counts as a problem.
      if (!probe.remove()) problem = probe.errorString();
    }
  } else {
    problem = switchedOffText();
  }
  // An empty string is stored when the folder is usable.
  defaults.set(QString::fromLatin1(names::key::kICloudState), problem.value_or(QString()));
  // Written after the state on every check: the settings program waits for this stamp to move.
  defaults.set(QString::fromLatin1(names::key::kICloudCheckedAt),
               double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
  if (signals) signals->postDarwinNotification(QString::fromLatin1(names::signal::kSettingsChanged));
  return problem;
}

std::optional<QString> ICloudUploader::lastAvailabilityProblem(const SharedDefaults& defaults) {
  return iCloudLastAvailabilityProblem(defaults);
}

ICloudUploader::ICloudUploader(UploaderConfig config, QString root, SharedDefaults& defaults, Signals* signals,
                               QNetworkAccessManager& network, std::shared_ptr<BucketFolders> folders,
                               MountSources mounts, QObject* parent)
    : ConnectorUploader(std::move(config), lcICloud, network, parent),
      root_(root.isEmpty() ? standardRoot() : std::move(root)),
      mounts_(std::move(mounts)),
      defaults_(defaults),
      signals_(signals),
      folders_(folders ? std::move(folders) : ownBucketFolders()) {}

ICloudUploader::~ICloudUploader() = default;

// Static, with every input taken by value, so the callback handed to BucketFolders holds no
// reference to this uploader.
QCoro::Task<bool> ICloudUploader::makeFolder(QString root, MountSources mounts, QString base, QString name) {
  const auto unmade = [](const QString& folder) {
    return UploadError::transport(
        QCoreApplication::translate("ICloudUploader", "The folder “%1” could not be made.").arg(folder));
  };
  // Looked at again as the folders are made: the disk may have gone while the bucket waited for its name.
  if (!rootIsThere(root, mounts)) throw UploadError::rejected(switchedOffText());
  if (!QDir().mkpath(base)) throw unmade(QFileInfo(base).fileName());
  // mkdir, not mkpath, for the bucket's own folder: it fails when anything (a folder, a file, a link) has
  // the name.
  if (::mkdir(QFile::encodeName(base + QLatin1Char('/') + name).constData(), 0777) == 0) co_return true;
  if (errno == EEXIST) co_return false;
  throw unmade(name);
}

QString ICloudUploader::uniqueDestination(const QString& target) const {
  const auto taken = [&](const QString& path) {
    // A name is taken when another unit of this bucket holds the same name key (names that the
    // disk might fold together) or when anything on disk has it.
    return placed_.contains(nameKey(path)) || existsOnDisk(path);
  };
  if (!taken(target)) return target;
  // When "x.jpg" is taken, the numbered variants 2, 3 and so on are tried until one is free.
  qint64 n = 2;
  while (taken(numberedPath(target, n))) ++n;
  return numberedPath(target, n);
}

void ICloudUploader::place(const QUuid& unitID, const QString& path) {
  // Re-placing a unit first releases its old key, so placed_ stays exactly the keys of files_'s
  // values.
  if (const auto earlier = files_.constFind(unitID); earlier != files_.constEnd())
    placed_.remove(nameKey(*earlier));
  files_.insert(unitID, path);
  placed_.insert(nameKey(path));
}

void ICloudUploader::publishWhenSwitchedOff(const UploadError& error) {
  // Only this exact rejection triggers the check; any other error leaves the stored state alone.
  if (error == UploadError::rejected(switchedOffText())) checkAvailability(root_, defaults_, signals_, mounts_);
}

QCoro::Task<Registration> ICloudUploader::registerUnits(QList<UploadUnit> units) {
  const std::optional<QString> base = baseFolder(config(), root_, mounts_);
  if (!base) {
    // The state is published before throwing, so the settings program learns the folder is off.
    checkAvailability(root_, defaults_, signals_, mounts_);
    throw UploadError::rejected(switchedOffText());
  }
  // The bucket folder is made once per uploader; later registrations reuse it.
  if (!folder_) {
    try {
      QCoro::Task<QString> making =
          folders_->make(config().id, *base, [root = root_, mounts = mounts_, base = *base](QString name) {
            return makeFolder(root, mounts, base, std::move(name));
          });
      const QString made = co_await std::move(making);
      // A registration that ran beside this one may have made one first; its copies go there already.
      if (!folder_) folder_ = made;
    } catch (const UploadError& error) {
      publishWhenSwitchedOff(error);
      throw;
    }
  }
  const QString bucketFolder = *base + QLatin1Char('/') + *folder_;

  Registration registration;
  for (const UploadUnit& unit : units) {
    const QStringList pieces = pathPieces(unit.relativePath);
    // A relative path is never empty in practice; the unit's id keeps even such a file apart.
    const QString wanted =
        bucketFolder + QLatin1Char('/') + (pieces.isEmpty() ? uuidText(unit.id) : pieces.join(QLatin1Char('/')));
    const QString destination = uniqueDestination(wanted);
    place(unit.id, destination);
    // The unnumbered name goes to the copy, which numbers from it again if the disk has changed
    // since registration.
    wanted_.insert(unit.id, wanted);
    registration.destinations.append(
        UploadDestination{unit.id, QUrl::fromLocalFile(destination), QStringLiteral("PUT"), {}});
  }
  qCInfo(lcICloud, "placing %lld files in the synced folder", qlonglong(registration.destinations.size()));
  co_return registration;
}

QCoro::Task<> ICloudUploader::upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                                     CancelTokenPtr cancel) {
  // Shared and atomic because the worker reads it while the cancel signal sets it on this thread;
  // a token already cancelled throws at once.
  auto stop = std::make_shared<std::atomic_bool>(cancel && cancel->isCancelled());
  if (stop->load()) throw UploadError::cancelled();
  const ProgressPoster poster(progress);
  if (cancel)
    QObject::connect(cancel.get(), &CancelToken::cancelled, poster.receiver(), [stop] { stop->store(true); });

  const QString planned = destination.url.toLocalFile();
  // The copy is told every other unit's key but not its own planned one, so it may still take its
  // planned name.
  QSet<QString> taken = placed_;
  taken.remove(nameKey(planned));
  SyncedFolderCopy copy{unit.url, planned, wanted_.value(unit.id), unit.size, std::move(taken),
                        [&poster](double fraction) { poster.post(fraction); }, stop.get(), root_, mounts_};
  {
    // Held until the block ends, so that withdraw() waits until the bookkeeping below is done, not
    // merely the copy.
    const auto transfer = running_.begin(unit.id);
    auto work = [copy = std::move(copy), stop] { return copy.run(); };
    std::optional<SyncedFolderCopy::Made> copied;
    try {
      QCoro::Task<SyncedFolderCopy::Made> copying = runOnWorker(fileTransferPool(), std::move(work));
      copied = co_await std::move(copying);
    } catch (const UploadError& error) {
      publishWhenSwitchedOff(error);
      throw;
    }
    const SyncedFolderCopy::Made& made = *copied;
    // Another name was taken on disk after registering; the unit's copy now lives there.
    if (made.path != planned && files_.value(unit.id) == planned) place(unit.id, made.path);
    // Without a recorded identity, withdraw() never deletes the file, so a withdrawn unit's copy
    // is left in place.
    if (files_.value(unit.id) == made.path) copied_.insert(unit.id, made.identity);
  }
  // Reported only after the transfer has been marked as stopped.
  if (progress) progress(1.0);
}

QCoro::Task<> ICloudUploader::withdraw(QList<UploadUnit> units) {
  for (const UploadUnit& unit : units) {
    if (!files_.contains(unit.id)) continue;
    // Waits so that files_ and copied_ already hold what the copy decided.
    co_await running_.waitUntilStopped(unit.id);
    const QString path = files_.take(unit.id);
    placed_.remove(nameKey(path));
    wanted_.remove(unit.id);
    // A unit whose copy never ran made nothing: whatever has its name came from elsewhere (the sync client
    // brings the files of other computers' buckets).
    const std::optional<FileIdentity> copied =
        copied_.contains(unit.id) ? std::optional<FileIdentity>(copied_.take(unit.id)) : std::nullopt;
    if (!copied) continue;
    const std::optional<FileIdentity> there = FileIdentity::ofPath(path);
    if (!there) continue;
    // A different identity means that something replaced or changed the file after the copy.
    if (*there != *copied) {
      qCInfo(lcICloud, "left %s in place: it is no longer the copy this bucket made",
             qUtf8Printable(privateValue(QFileInfo(path).fileName())));
      continue;
    }
    if (::unlink(QFile::encodeName(path).constData()) == 0) continue;
    const int error = errno;
    // A file that is already gone counts as removed.
    if (error == ENOENT) continue;
    qCWarning(lcICloud, "could not remove %s: %s", qUtf8Printable(privateValue(QFileInfo(path).fileName())),
           qUtf8Printable(QString::fromLocal8Bit(std::strerror(error))));
  }
}

}  // namespace pm
