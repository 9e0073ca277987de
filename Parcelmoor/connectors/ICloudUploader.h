#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "connectors/BucketFolders.h"
#include "connectors/ConnectorUploader.h"
#include "connectors/FileIdentity.h"
#include "connectors/RunningTransfers.h"
#include "platform/MountSources.h"

namespace pm {

class SharedDefaults;
class Signals;

// The connection kind "icloud" on this system: a synced folder on this computer. The folder
// "iCloud.com.wrenfold.Parcelmoor" inside the root ($XDG_DATA_HOME/parcelmoor/drive, which the user makes,
// or makes a link to a folder a sync client keeps) plays the container; its "Documents" folder takes a
// folder per bucket, made by the bucket's first registration so that making it fails when the name exists
// (another bucket of the same second, here or on another computer, takes "<time> 2" then). Without the root,
// or while it is the bare folder of a mount point whose disk is away, the synced folder counts as switched
// off, and nothing is made there. Nothing is ever replaced there: a name that is taken, in this
// bucket or on disk, gets " 2", " 3" and so on; and a removed item's copy is deleted only while its name
// still holds the very file this bucket copied. Names in the bucket are told apart by their keys: the disk
// may fold names (a casefolded ext4, vfat, exFAT, a share of a Windows computer), and so may the service a
// sync client keeps the folder in step with. Finishing yields "done".
class ICloudUploader final : public ConnectorUploader {
  Q_OBJECT

 public:
  static constexpr char kContainer[] = "iCloud.com.wrenfold.Parcelmoor";
  static constexpr char kDocuments[] = "Documents";
  static constexpr char kProbePrefix[] = ".parcelmoor-check-";
  static constexpr char kRootVariable[] = "PARCELMOOR_UBIQUITY_ROOT";

  // The root: PARCELMOOR_UBIQUITY_ROOT when set, else $XDG_DATA_HOME/parcelmoor/drive.
  static QString standardRoot();

  // Whether `root` is there to take files: a folder, or a link to one, and not at or below a mount point
  // whose disk is not mounted (`mounts` tell), where files would land on the disk beneath, seen by no sync
  // client and hidden once the disk is back.
  static bool rootIsThere(const QString& root, const MountSources& mounts);
  // The container's Documents folder under `root`, made when missing (a failure to make it shows in the
  // availability check); nothing when the root is not there.
  static std::optional<QString> documentsFolder(const QString& root,
                                                const MountSources& mounts = systemMountSources());
  // Where the connection's buckets go: the Documents folder, or the key prefix's folders inside it
  // (empty pieces dropped; "." and ".." too, so a prefix never leads out of the folder).
  static std::optional<QString> baseFolder(const UploaderConfig& config, const QString& root,
                                           const MountSources& mounts = systemMountSources());
  // Probes the folder with a file it writes and removes, stores the problem (or "" when usable) under
  // "icloudState" and the time of the check under "icloudCheckedAt", then posts "settingsChanged"
  // (when `signals` is given). Returns the problem.
  static std::optional<QString> checkAvailability(const QString& root, SharedDefaults& defaults, Signals* signals,
                                                  const MountSources& mounts = systemMountSources());
  // The problem the last check stored; nothing when the synced folder is usable.
  static std::optional<QString> lastAvailabilityProblem(const SharedDefaults& defaults);
  // "The synced folder is switched off on this computer."
  static QString switchedOffText();

  // `root` empty: standardRoot(). `signals` may be null (nothing is posted then). `folders`: the program's
  // record of the bucket folders handed out (none: one of this bucket's own). `mounts`: where the root's
  // presence is read, each time the uploader is about to make something there.
  ICloudUploader(UploaderConfig config, QString root, SharedDefaults& defaults, Signals* signals,
                 QNetworkAccessManager& network, std::shared_ptr<BucketFolders> folders = {},
                 MountSources mounts = systemMountSources(), QObject* parent = nullptr);
  ~ICloudUploader() override;

  QCoro::Task<Registration> registerUnits(QList<UploadUnit> units) override;
  QCoro::Task<> upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                       CancelTokenPtr cancel) override;
  // Removes the copies of the units, after a running copy has stopped: only a copy this bucket made and
  // that nothing has replaced or changed since. Failures are logged only.
  QCoro::Task<> withdraw(QList<UploadUnit> units) override;

  const QString& root() const { return root_; }
  // The bucket's folder name, once the first registration made it; empty before.
  QString folder() const { return folder_.value_or(QString()); }
  // Where each registered unit is placed (local paths).
  const QHash<QUuid, QString>& files() const { return files_; }

 private:
  // Makes the folder `name` in `base` under `root`; false when something of that name is there already.
  static QCoro::Task<bool> makeFolder(QString root, MountSources mounts, QString base, QString name);
  // Runs the availability check when `error` says the folder is switched off, so both programs learn of it.
  void publishWhenSwitchedOff(const UploadError& error);
  QString uniqueDestination(const QString& target) const;
  void place(const QUuid& unitID, const QString& path);

  QString root_;
  MountSources mounts_;
  SharedDefaults& defaults_;
  Signals* signals_;
  std::shared_ptr<BucketFolders> folders_;
  std::optional<QString> folder_;
  QHash<QUuid, QString> files_;
  QSet<QString> placed_;          // the name keys of the values of files_
  QHash<QUuid, QString> wanted_;  // each unit's name before numbering
  QHash<QUuid, FileIdentity> copied_;  // the units whose copy is made: the file as it was when done
  RunningTransfers running_;
};

}  // namespace pm
