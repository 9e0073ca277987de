#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <optional>

#include "core/UploaderConfig.h"
#include "platform/Clock.h"
#include "upload/BoxManifest.h"
#include "upload/BoxRegistration.h"
#include "upload/BucketUploader.h"
#include "upload/S3Multipart.h"
#include "upload/S3Signer.h"

namespace pm {

class HandedOutFolders;
class Keychain;
class ParcelmoorAPI;
class SharedDefaults;

// The uploader of custom S3 and R2 connections: every file of a bucket becomes one object under a key
// folder of its own ("<prefix>/<timestamp>/", "<prefix>/<timestamp> 2/" when an earlier bucket of this
// agent took that one), sent straight to the storage service over presigned URLs (no Authorization header
// ever leaves the machine). A file up to the multipart threshold goes in one PUT; a larger one as an S3
// multipart upload, each part read straight from its range of the file. Neither ever replaces an object
// already there (another computer's bucket of the same second may have put it). Each unit's write carries a
// mark made for it alone, which the object keeps: an object is taken for this upload's, listed in its box or
// removed with its unit only when it shows that mark, never for its size or bytes. Finishing either reports
// plain completion or, with the connection's shareable links on, registers the stored objects as a
// password-protected box with the service. Main thread only.
class CustomS3Uploader final : public BucketUploader {
  Q_OBJECT

 public:
  // Every presigned URL stays valid this long (seconds).
  static constexpr qint64 kPresignExpiry = 21'600;

  // `partSize` and `multipartThreshold` in bytes (the program passes 64 MiB and 5 GiB). Reads the
  // connection's key pair from the keychain once, and claims the key folder of this second from `folders`,
  // which the program's uploaders share.
  CustomS3Uploader(UploaderConfig config, qint64 partSize, qint64 multipartThreshold,
                   QNetworkAccessManager& network, ParcelmoorAPI& api, const Keychain& keychain,
                   SharedDefaults& defaults, HandedOutFolders& folders, QObject* parent = nullptr);
  // As above with "now" from `clock`, for the key folder and every signature.
  CustomS3Uploader(UploaderConfig config, qint64 partSize, qint64 multipartThreshold,
                   QNetworkAccessManager& network, ParcelmoorAPI& api, const Keychain& keychain,
                   SharedDefaults& defaults, HandedOutFolders& folders, const Clock& clock,
                   QObject* parent = nullptr);
  ~CustomS3Uploader() override;

  QCoro::Task<Registration> registerUnits(QList<UploadUnit> units) override;
  QCoro::Task<> upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                       CancelTokenPtr cancel) override;
  // Aborts a unit's open multipart upload, and deletes the object its own transfer stored: at once, or
  // when a transfer still under way ends, and only while the object under its key carries the unit's mark.
  // A unit whose upload never stored anything removes nothing, since whatever is under its key is not its
  // own. Failures are ignored.
  QCoro::Task<> withdraw(QList<UploadUnit> units) override;
  QCoro::Task<ResponseItem> finalize() override;

  qint64 partSize() const { return partSize_; }
  qint64 multipartThreshold() const { return multipartThreshold_; }
  // The folder every object key of this bucket begins with; ends with "/".
  const QString& folder() const { return folder_; }
  // Reserves the object key of a unit's relative path for good: the first "<folder><path>", then
  // "<folder><path with " 2" before the extension>", and so on.
  QString uniqueKey(const QString& relativePath);
  // Whether a multipart upload of the unit is open on the storage service.
  bool hasOpenMultipart(const QUuid& unitID) const { return openMultiparts_.contains(unitID); }

  // What a refusal of a control request may mean.
  enum class Refusal {
    told,  // the service refused this request
    // The network layer sends a request again by itself when its connection closed before any answer, and
    // the second may be refused for what the first did: NoSuchUpload once it completed the upload. Such a
    // refusal tells nothing of the first, and is thrown as `transport`. (A 412 may answer a repeat too; it
    // is thrown as the refusal it is, for the caller to look at what is under the key.)
    mayAnswerARepeat,
  };

  // One presigned S3 control request (start, complete or abort a multipart upload, delete an object).
  // A body goes out as "application/xml"; `headers` are signed and sent. Returns the answer's body; throws
  // UploadError `rejected` with the S3 error document's Message (or the status text) for an error status
  // or an error document, and `transport` or `cancelled` when no whole answer arrives (a success whose body
  // broke off included: a completion's failure comes in the body of a 200).
  QCoro::Task<QByteArray> s3Request(QString method, QUrl url, S3Signer::QueryItems query,
                                    std::optional<QByteArray> body = std::nullopt, CancelTokenPtr cancel = {},
                                    S3Signer::Headers headers = {}, Refusal refusal = Refusal::told);

 private:
  QCoro::Task<> uploadMultipart(UploadUnit unit, ProgressCallback progress, CancelTokenPtr cancel);
  QCoro::Task<QList<s3multipart::FinishedPart>> uploadParts(UploadUnit unit, QString uploadID, qint64 partCount,
                                                            QUrl objectURL, ProgressCallback progress,
                                                            CancelTokenPtr cancel);
  // Aborts an open multipart upload; whatever happens is ignored.
  QCoro::Task<> abortMultipart(QUrl objectURL, QString uploadID);
  // Deletes the object under `key` when it carries `mark` as it is looked at; whatever happens is ignored.
  QCoro::Task<> deleteObject(QString key, QByteArray mark);
  // Sends a unit's file in one PUT; nothing when the object it wrote is in the bucket (answered, or found
  // with the unit's mark once the answer was lost), else the failure. A write dropped without being stored
  // goes once more.
  QCoro::Task<std::optional<UploadError>> putObject(UploadUnit unit, UploadDestination destination,
                                                    ProgressCallback progress, CancelTokenPtr cancel);
  // Records how a unit's transfer ended, and removes what it stored when the unit was withdrawn meanwhile.
  QCoro::Task<> transferEnded(QUuid unitID, bool stored);
  std::optional<QUrl> objectURL(const QString& key) const;
  // What is under an object's key now, as a HEAD of it tells, for the write marked `mark`.
  enum class Holding { nothing, thisWrite, anotherWrite, unmarked, unknown };
  // Touches nothing of `this` after its request.
  QCoro::Task<Holding> holding(QUrl object, QByteArray mark);
  // What a write whose answer was lost made of it, by what is under its key: nothing when the object there
  // carries the write's mark, else the unit's failure. `taken`: a try of the write (perhaps a repeat of one)
  // was refused because an object was under the key.
  static std::optional<UploadError> verdictOn(Holding found, bool taken);
  // verdictOn() of what holding() finds. Touches nothing of `this` after its request.
  QCoro::Task<std::optional<UploadError>> unansweredWrite(QUrl object, QByteArray mark, bool taken = false);
  // The manifest of the box: every unit whose object was stored and not withdrawn, in registration order.
  QList<PMRM1::File> storedFiles() const;

  const UploaderConfig config_;
  const qint64 partSize_;
  const qint64 multipartThreshold_;
  QNetworkAccessManager& network_;
  ParcelmoorAPI& api_;
  const Keychain& keychain_;
  SharedDefaults& defaults_;
  const Clock& clock_;
  const std::optional<S3Signer> signer_;
  const QString folder_;
  // The box last sealed for this bucket; a repeated finish sends it again while it lists the same files.
  std::optional<SealedBox> box_;

  QHash<QUuid, QString> keys_;        // unit → object key; withdrawal removes
  QHash<QUuid, qint64> sizes_;        // unit → registered size; never shrinks
  QHash<QUuid, QByteArray> marks_;    // unit → the mark its write carries; never shrinks
  QList<QUuid> registrationOrder_;    // units in the order they got a key
  QSet<QString> takenKeys_;           // every key handed out, withdrawn ones included
  QSet<QUuid> stored_;                // units whose object the storage service confirmed; withdrawal removes
  QSet<QUuid> sending_;               // units whose PUT or multipart upload is under way
  QSet<QUuid> placed_;                // units whose own transfer stored their object, until it is deleted
  QHash<QUuid, QString> withdrawnWhileSending_;  // unit → key of a unit withdrawn while its transfer ran
  QHash<QUuid, QString> openMultiparts_;  // unit → UploadId of a started, unfinished multipart upload
};

// What a failed S3 request tells the user, by HTTP status.
QString s3StatusMessage(int status);
// The text content of the first element named `name` (by local name, whatever its namespace) in an XML
// document; nothing for an empty or malformed document or when there is no such element.
std::optional<QString> xmlValue(QStringView name, const QByteArray& body);

}  // namespace pm
