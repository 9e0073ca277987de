#include "FTPUploader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

#include <exception>

#include "connectors/NameKey.h"
#include "core/UploadError.h"
#include "platform/Log.h"

namespace pm {

namespace {

QString ftpUploaderText(const char* text) { return QCoreApplication::translate("FTPUploader", text); }

UploadError noServer() {
  return UploadError::rejected(ftpUploaderText("This connection has no server set."));
}
UploadError missingCredentials() { return UploadError::rejected(ftpUploaderText("Missing credentials.")); }

}  // namespace

FTPUploader::FTPUploader(UploaderConfig config, const Keychain& keychain, QNetworkAccessManager& network,
                         std::shared_ptr<BucketFolders> folders, QObject* parent)
    : ConnectorUploader(std::move(config), lcFtp, network, parent),
      target_(this->config()),
      credentials_(FTPCredentials::load(keychain, this->config().id)),
      folders_(folders ? std::move(folders) : ownBucketFolders()) {}

FTPUploader::~FTPUploader() = default;

QCoro::Task<bool> FTPUploader::makeFolder(QString name) {
  const std::optional<QUrl> server = target_.serverURL();
  if (!server) throw noServer();
  // Paths from the login folder, as the upload URLs have them: libcurl sends these commands before it
  // changes into any folder. The directory's folders may exist already; the bucket's must not.
  const QString remote = target_.remotePath(name);
  QStringList commands;
  const QStringList pieces = target_.directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (qsizetype i = 1; i <= pieces.size(); ++i)
    commands.append(QStringLiteral("*MKD ") + pieces.first(i).join(QLatin1Char('/')));
  commands.append(QStringLiteral("MKD ") + remote);
  const FTPCredentials login = *credentials_;
  const FTPTransfer::Options options = transferOptions_;
  const auto accepted = [&](QStringList sent) {
    return FTPTransfer::commandsAccepted(std::move(sent), *server, target_.security, login,
                                         std::chrono::seconds(0), options);
  };
  if (co_await accepted(commands)) co_return true;
  // Refused: the name is taken when a folder or a file answers to it; otherwise the server will not let this
  // account make folders there.
  for (const QString& probe : {QStringLiteral("CWD "), QStringLiteral("MDTM ")}) {
    const QStringList asked(probe + remote);
    if (co_await accepted(asked)) co_return false;
  }
  throw FTPTransfer::folderRefused();
}

QCoro::Task<Registration> FTPUploader::registerUnits(QList<UploadUnit> units) {
  if (target_.host.isEmpty()) throw noServer();
  if (!credentials_ || !credentials_->isComplete()) throw missingCredentials();

  Registration registration;
  if (!target_.serverURL()) {
    for (const UploadUnit& unit : units) registration.refused.insert(unit.id, noServer());
    co_return registration;
  }
  if (!folder_) {
    QCoro::Task<QString> making = folders_->make(
        config().id, target_.directory, [this](QString name) { return makeFolder(std::move(name)); });
    const QString made = co_await std::move(making);
    // A registration that ran beside this one may have made one first; its files are there already.
    if (!folder_) folder_ = made;
  }
  const QString bucketFolder = *folder_;
  for (const UploadUnit& unit : units) {
    const QString path = bucketFolder + QLatin1Char('/') + cleanFTPPath(unit.relativePath);
    // Many servers take names that differ in case or form for one ("Photo.jpg" and "photo.jpg" on Windows,
    // "Straße" and "STRASSE" on a casefolded disk): a second STOR would replace the first file and a DELE of
    // one remove the other. Names are told apart by their keys, which costs a server that keeps them apart
    // only a number in a name now and then.
    QString placed = path;
    for (qint64 n = 2; owners_.contains(nameKey(placed)); ++n) placed = numberedPath(path, n);

    const std::optional<QUrl> url = target_.url(placed);
    if (!url) {
      registration.refused.insert(unit.id, noServer());
      continue;
    }
    if (const auto earlier = paths_.constFind(unit.id); earlier != paths_.constEnd())
      owners_.remove(nameKey(*earlier));
    paths_.insert(unit.id, placed);
    owners_.insert(nameKey(placed), unit.id);
    registration.destinations.append(UploadDestination{unit.id, *url, QStringLiteral("PUT"), {}});
  }
  qCInfo(lcFtp, "addressed %lld of %lld files", qlonglong(registration.destinations.size()),
         qlonglong(units.size()));
  co_return registration;
}

QCoro::Task<> FTPUploader::upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                                  CancelTokenPtr cancel) {
  if (!credentials_ || !credentials_->isComplete()) throw missingCredentials();
  const QFileInfo file(unit.url);
  const qint64 size = file.exists() ? file.size() : 0;

  {
    const auto transfer = running_.begin(unit.id);
    const auto trace = std::make_shared<FTPUploadTrace>();
    const QPointer<FTPUploader> alive(this);
    std::exception_ptr failure;
    try {
      QCoro::Task<> transferring =
          FTPTransfer::upload(destination.url, *credentials_, target_.security, unit.url, size, progress,
                              cancel, transferOptions_, trace);
      co_await std::move(transferring);
    } catch (...) {
      failure = std::current_exception();
    }
    // Known before the transfer counts as stopped, so a withdrawal waiting for it reads what is there.
    if (alive) {
      if (trace->fileMayRemain)
        onServer_.insert(unit.id);
      else if (trace->storeSent)
        onServer_.remove(unit.id);  // what it stored is deleted again, an earlier try's file with it
    }
    if (failure) std::rethrow_exception(failure);
  }
  if (progress) progress(1.0);
}

QCoro::Task<> FTPUploader::withdraw(QList<UploadUnit> units) {
  if (!credentials_ || !credentials_->isComplete()) co_return;
  const std::optional<QUrl> server = target_.serverURL();
  if (!server) co_return;

  for (const UploadUnit& unit : units) {
    const auto placed = paths_.constFind(unit.id);
    if (placed == paths_.constEnd()) continue;
    const QString path = *placed;
    paths_.erase(placed);

    co_await running_.waitUntilStopped(unit.id);
    // Only what this unit's own transfer stored is deleted: the name of a unit that never sent its file may
    // hold anything.
    if (!onServer_.remove(unit.id)) {
      if (owners_.value(nameKey(path)) == unit.id) owners_.remove(nameKey(path));
      continue;
    }
    // The full path from the login folder, as the upload's URL had it: libcurl sends the command before it
    // changes into any folder.
    const QString remote = target_.remotePath(path);
    try {
      QCoro::Task<> deleting = FTPTransfer::sendCommand(QStringLiteral("DELE ") + remote, *server, target_.security,
                                                        *credentials_, std::chrono::seconds(0), transferOptions_);
      co_await std::move(deleting);
    } catch (...) {
      qCWarning(lcFtp, "could not delete %s: %s", qUtf8Printable(privateValue(remote)),
             qUtf8Printable(UploadError::from(std::current_exception()).message()));
    }
    // Free for another file of the bucket only now: a file registered under it meanwhile would have been
    // deleted in this one's stead.
    if (owners_.value(nameKey(path)) == unit.id) owners_.remove(nameKey(path));
  }
}

}  // namespace pm
