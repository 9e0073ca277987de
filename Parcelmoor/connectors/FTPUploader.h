#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

#include "connectors/BucketFolders.h"
#include "connectors/ConnectorUploader.h"
#include "connectors/FTPCredentials.h"
#include "connectors/FTPTarget.h"
#include "connectors/FTPTransfer.h"
#include "connectors/RunningTransfers.h"

namespace pm {

class Keychain;

// Uploads a bucket to an FTP or FTPS server into "<directory>/<timestamp>/", one connection per file, and
// deletes the files of removed items again. The first registration makes the bucket's folder with MKD,
// which fails when the name exists, so a bucket never shares its folder, and with it never writes over or
// deletes a file of another bucket of the same second ("<timestamp> 2" is taken then). Finishing yields
// "done": FTP has no share links. The login is read from the keychain once; a login changed in the settings
// applies from the next bucket on.
class FTPUploader final : public ConnectorUploader {
  Q_OBJECT

 public:
  // `folders`: the program's record of the bucket folders handed out (none: one of this bucket's own).
  FTPUploader(UploaderConfig config, const Keychain& keychain, QNetworkAccessManager& network,
              std::shared_ptr<BucketFolders> folders = {}, QObject* parent = nullptr);
  ~FTPUploader() override;

  QCoro::Task<Registration> registerUnits(QList<UploadUnit> units) override;
  QCoro::Task<> upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                       CancelTokenPtr cancel) override;
  // Waits for a unit's running transfer to stop, then deletes what its own transfer left on the server: a
  // unit whose upload never sent its file deletes nothing. Failures are logged only.
  QCoro::Task<> withdraw(QList<UploadUnit> units) override;

  const FTPTarget& target() const { return target_; }
  const std::optional<FTPCredentials>& credentials() const { return credentials_; }
  // The bucket's folder name below the target's directory, once the first registration made it; empty
  // before.
  QString folder() const { return folder_.value_or(QString()); }
  // The path given to each registered unit, relative to the target's directory.
  const QHash<QUuid, QString>& paths() const { return paths_; }

  const FTPTransfer::Options& transferOptions() const { return transferOptions_; }
  void setTransferOptions(FTPTransfer::Options options) { transferOptions_ = std::move(options); }

 private:
  // Makes the folder `name` below the target's directory (and the directory's folders on the way); false
  // when something of that name is there already.
  QCoro::Task<bool> makeFolder(QString name);

  FTPTarget target_;
  std::optional<FTPCredentials> credentials_;
  std::shared_ptr<BucketFolders> folders_;
  std::optional<QString> folder_;
  QHash<QUuid, QString> paths_;
  // Whose name each path is, by its name key (all the names the server may take for it); a withdrawn unit's
  // stays taken until its file is deleted.
  QHash<QString, QUuid> owners_;
  QSet<QUuid> onServer_;  // units whose own STOR may have left their file (or a part of it) on the server
  RunningTransfers running_;
  FTPTransfer::Options transferOptions_;
};

}  // namespace pm
