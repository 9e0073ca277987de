#include "CustomS3Uploader.h"
#include "upload/PathPieces.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QXmlStreamReader>

#include <QCoroNetworkReply>

#include <algorithm>
#include <memory>

#include "core/Identifiers.h"
#include "core/S3Credentials.h"
#include "platform/Log.h"
#include "platform/NetworkRequest.h"
#include "upload/BoxRegistration.h"
#include "upload/EarlyAnswerProbe.h"
#include "upload/FileRangeDevice.h"
#include "upload/HandedOutFolders.h"
#include "upload/S3ObjectKeys.h"
#include "upload/S3Text.h"
#include "upload/S3WriteMark.h"

namespace pm {

namespace {

using s3multipart::FinishedPart;

UploadError missingCredentials() {
  return UploadError::rejected(s3Text("Add an access key and secret to this connection in Settings."));
}

UploadError nameless() { return UploadError::rejected(s3Text("This file has no name the bucket can store it under.")); }

UploadError unsendableName(const QString& piece) {
  return UploadError::rejected(
      s3Text("The name \u201C%1\u201D cannot be sent to the storage service as it is. Rename it and try again.")
          .arg(piece));
}

// Where key folders are handed out: the storage bucket itself, so two connections to one bucket never
// share a folder either.
QString folderPlace(const UploaderConfig& config) {
  const std::optional<QUrl> bucket = S3Signer::objectURL(config.endpoint, config.bucketName, QString());
  return bucket ? bucket->toString(QUrl::FullyEncoded) : uuidText(config.id);
}

// The key folder of this second that no earlier bucket of this agent took, without the "." and ".."
// pieces a typed prefix may hold ("./x", "../../elsewhere"): they would move the objects elsewhere in the
// bucket, or out of it, when Qt resolves them.
QString keyFolder(const UploaderConfig& config, const QDateTime& now, HandedOutFolders& folders) {
  return folders.claim(folderPlace(config), cleanPath(timestampedKeyPrefix(config.keyPrefix, now))) +
         QLatin1Char('/');
}

// Sent with every write of an object: the storage service stores it only where no object is yet, so a
// key another computer's bucket of the same second already used is refused, never replaced.
const S3Signer::Headers& noReplace() {
  static const S3Signer::Headers headers{{QStringLiteral("If-None-Match"), QStringLiteral("*")}};
  return headers;
}

// Sent, signed, with every write that makes an object (a single PUT, the start of a multipart upload): the
// object keeps the write's mark, and only an object that shows it is ever taken for this upload's.
S3Signer::Headers marked(const QByteArray& mark, S3Signer::Headers headers = {}) {
  headers.insert(s3mark::header(), QString::fromLatin1(mark));
  return headers;
}

UploadError unaddressable() {
  return UploadError::rejected(s3Text("The endpoint or bucket name could not be read as an address."));
}

// How long a refusal's answer is waited for when the header is asked again on its own.
constexpr std::chrono::seconds kEarlyAnswerWait{10};

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

std::optional<S3Signer> makeSigner(const UploaderConfig& config, const Keychain& keychain) {
  const std::optional<S3Credentials> credentials = S3Credentials::load(keychain, config.id);
  if (!credentials) return std::nullopt;
  const QString region = config.region.isEmpty() ? QStringLiteral("auto") : config.region;
  return S3Signer(credentials->accessKeyID, credentials->secretAccessKey, region);
}

// The last non-empty piece of an object key: the name people see in the box.
QString lastPathPiece(const QString& key) {
  const QStringList pieces = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return pieces.isEmpty() ? QString() : pieces.last();
}

// The unit's file must still have the size it was registered with: the key folder's manifest promises
// that size, and a multipart upload copies exactly that many bytes.
void ensureUnchanged(const UploadUnit& unit) {
  const QFileInfo file(unit.url);
  if (!file.exists()) throw UploadError::fileUnreadable();
  if (file.size() != unit.size) throw s3multipart::fileChanged();
}

struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// What a control request's reply amounts to when no HTTP status came back.
UploadError unanswered(const QNetworkReply& reply) {
  const QNetworkReply::NetworkError error = reply.error();
  // The transfer timeout aborts the reply; our own cancellation was ruled out before.
  if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
    return UploadError::transport(s3Text("The request timed out."));
  // Qt's "Unknown error" tells nobody anything.
  if (error != QNetworkReply::NoError && error != QNetworkReply::UnknownNetworkError && !reply.errorString().isEmpty())
    return UploadError::transport(reply.errorString());
  return UploadError::transport(s3Text("The storage service sent an unexpected response."));
}

// An S3 error document's own words, else `fallback`.
QString errorText(const QByteArray& body, const QString& fallback) {
  const std::optional<QString> message = xmlValue(u"Message", body);
  return message && !message->isEmpty() ? *message : fallback;
}

// What a refused S3 request tells the user. A write refused for an object already there gets our own
// words: the storage service speaks of a precondition nobody asked the user about.
QString refusalText(int status, const QByteArray& body) {
  if (status == 412) return s3StatusMessage(status);
  return errorText(body, s3StatusMessage(status));
}

// S3 answers a PUT it refuses (a bad signature, a wrong region, no permission) as soon as it has the
// header and drops the connection; Qt, still writing the body, never reads that answer. Asked again with
// the header alone, the storage service says it once more, and its own words reach the user.
QCoro::Task<UploadError> cutOffFailure(UploadDestination destination, qint64 bodyLength) {
  const std::optional<EarlyAnswer> answer = co_await probeEarlyAnswer(destination, bodyLength, kEarlyAnswerWait);
  if (answer && (answer->status < 200 || answer->status > 299)) {
    const std::optional<QString> code = xmlValue(u"Code", answer->body);
    qCWarning(lcUpload, "%s s3: HTTP %d %s before the body", qUtf8Printable(destination.method), answer->status,
              qUtf8Printable(code.value_or(QStringLiteral("no code"))));
    co_return UploadError::rejected(refusalText(answer->status, answer->body));
  }
  co_return UploadError::transport(
      s3Text("The storage service closed the connection without an answer, as it does when it refuses an "
                 "upload. Check the access key, the secret, the region and the bucket's permissions."));
}

// A write whose answer was lost, where the bucket would not show whether it was stored.
UploadError mayHaveBeenStored() {
  return UploadError::transport(
      s3Text("The storage service closed the connection without an answer once the whole file had gone. The "
             "file may have been stored; the bucket did not show whether it was."));
}

// A write whose answer was lost, where another write's object is under the key.
UploadError anotherFileThere() {
  return UploadError::transport(
      s3Text("The storage service closed the connection without an answer, and the file the bucket holds "
             "under this name is another one: this file is not in the bucket."));
}

// A write refused because an object is under its key.
UploadError occupied() { return UploadError::rejected(s3StatusMessage(412)); }

// The failure a transfer ended with; nothing when its body was stored.
QCoro::Task<std::optional<UploadError>> failureOfSending(QCoro::Task<UploadResponse> sending) {
  try {
    co_await std::move(sending);
  } catch (const UploadError& error) {
    co_return error;
  }
  co_return std::nullopt;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------------

CustomS3Uploader::CustomS3Uploader(UploaderConfig config, qint64 partSize, qint64 multipartThreshold,
                                   QNetworkAccessManager& network, ParcelmoorAPI& api,
                                   const Keychain& keychain, SharedDefaults& defaults,
                                   HandedOutFolders& folders, QObject* parent)
    : CustomS3Uploader(std::move(config), partSize, multipartThreshold, network, api, keychain, defaults,
                       folders, systemClock(), parent) {}

CustomS3Uploader::CustomS3Uploader(UploaderConfig config, qint64 partSize, qint64 multipartThreshold,
                                   QNetworkAccessManager& network, ParcelmoorAPI& api,
                                   const Keychain& keychain, SharedDefaults& defaults,
                                   HandedOutFolders& folders, const Clock& clock, QObject* parent)
    : BucketUploader(network, parent),
      config_(std::move(config)),
      partSize_(std::max<qint64>(partSize, 1)),
      multipartThreshold_(multipartThreshold),
      network_(network),
      api_(api),
      keychain_(keychain),
      defaults_(defaults),
      clock_(clock),
      signer_(makeSigner(config_, keychain)),
      folder_(keyFolder(config_, clock.now(), folders)) {}

CustomS3Uploader::~CustomS3Uploader() = default;

std::optional<QUrl> CustomS3Uploader::objectURL(const QString& key) const {
  return S3Signer::objectURL(config_.endpoint, config_.bucketName, key);
}

QString CustomS3Uploader::uniqueKey(const QString& relativePath) {
  const QString base = folder_ + relativePath;
  QString candidate = base;
  for (qint64 n = 2; takenKeys_.contains(candidate); ++n) candidate = numberedPath(base, n);
  takenKeys_.insert(candidate);
  return candidate;
}

// ---- registering ------------------------------------------------------------------------------------

QCoro::Task<Registration> CustomS3Uploader::registerUnits(QList<UploadUnit> units) {
  if (!signer_) throw missingCredentials();
  // Made before anything is registered: a random source that fails leaves no unit half registered.
  QList<QByteArray> marks;
  marks.reserve(units.size());
  for (qsizetype i = 0; i < units.size(); ++i) marks.append(s3mark::make());
  Registration registration;
  for (qsizetype i = 0; i < units.size(); ++i) {
    const UploadUnit& unit = units[i];
    const S3Signer::Headers headers = marked(marks[i], noReplace());
    // A key is exactly what is signed, sent, stored and listed in the box: no piece Qt would resolve.
    const QString relativePath = cleanPath(unit.relativePath);
    if (relativePath.isEmpty()) {
      registration.refused.insert(unit.id, nameless());
      continue;
    }
    // Taken even when no address can be formed, so a later file of the same path never reuses it.
    const QString key = uniqueKey(relativePath);
    const std::optional<QUrl> object = objectURL(key);
    if (object && !s3keys::sentAsIs(*object)) {
      registration.refused.insert(unit.id, unsendableName(s3keys::rewrittenPiece(key).value_or(key)));
      continue;
    }
    const std::optional<QUrl> presigned =
        object ? signer_->presign(QStringLiteral("PUT"), *object, {}, kPresignExpiry, clock_.now(), headers)
               : std::nullopt;
    if (!presigned) {
      registration.refused.insert(unit.id, unaddressable());
      continue;
    }
    if (!keys_.contains(unit.id)) registrationOrder_.append(unit.id);
    keys_.insert(unit.id, key);
    sizes_.insert(unit.id, unit.size);
    marks_.insert(unit.id, marks[i]);
    QMap<QString, QString> sent{{QStringLiteral("Content-Type"), mimeType(unit.url)}};
    sent.insert(headers);
    registration.destinations.append(UploadDestination{unit.id, *presigned, QStringLiteral("PUT"), sent});
  }
  qCInfo(lcUpload, "signed %lld of %lld destinations", qlonglong(registration.destinations.size()),
         qlonglong(units.size()));
  co_return registration;
}

// ---- uploading --------------------------------------------------------------------------------------

QCoro::Task<> CustomS3Uploader::upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                                       CancelTokenPtr cancel) {
  // A unit without a key was never registered here, or was withdrawn: nothing of it may be stored.
  if (!keys_.contains(unit.id)) throw UploadError::notRegistered();
  const QPointer<CustomS3Uploader> self(this);
  const QByteArray mark = marks_.value(unit.id);
  sending_.insert(unit.id);
  // Whether the object this transfer wrote is in the bucket: confirmed, or found under its key with its mark.
  bool stored = false;
  std::exception_ptr failure;
  try {
    if (unit.size <= multipartThreshold_) {
      ensureUnchanged(unit);
      const std::optional<UploadError> refused = co_await putObject(unit, destination, progress, cancel);
      stored = !refused;
      // Withdrawn while its last bytes went out, the transfer ends as cancelled whatever the service made of
      // them: an object that carries this upload's mark is removed with it, and only such a one.
      if (refused && refused->kind() == UploadError::Kind::cancelled && self &&
          self->withdrawnWhileSending_.contains(unit.id)) {
        stored = co_await self->holding(destination.url, mark) == Holding::thisWrite;
      }
      if (refused) throw *refused;
      // A file that changed while it travelled was stored as neither its old nor its new self.
      ensureUnchanged(unit);
    } else {
      co_await uploadMultipart(unit, progress, cancel);
      stored = true;
    }
  } catch (const UploadError& error) {
    failure = std::make_exception_ptr(error.kind() == UploadError::Kind::http
                                          ? UploadError::rejected(s3StatusMessage(int(error.status())))
                                          : error);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) co_await self->transferEnded(unit.id, stored);
  if (failure) std::rethrow_exception(failure);
  if (self && self->keys_.contains(unit.id)) self->stored_.insert(unit.id);
}

QCoro::Task<std::optional<UploadError>> CustomS3Uploader::putObject(UploadUnit unit,
                                                                    UploadDestination destination,
                                                                    ProgressCallback progress,
                                                                    CancelTokenPtr cancel) {
  const QPointer<CustomS3Uploader> self(this);
  const QByteArray mark = marks_.value(unit.id);
  QCoro::Task<UploadResponse> first = uploadFile(unit.url, destination, progress, cancel);
  std::optional<UploadError> refused = co_await failureOfSending(std::move(first));
  if (refused && *refused == UploadError::transport(cutOffText()))
    refused = co_await cutOffFailure(destination, unit.size);
  // The whole file went and no answer came: asking again under the condition would find this very upload
  // there, so the object under the key is looked at instead.
  if (!refused || *refused != UploadError::transport(unansweredText())) co_return refused;
  if (!self) co_return UploadError::cancelled();
  const Holding found = co_await holding(destination.url, mark);
  if (found != Holding::nothing || !self || (cancel && cancel->isCancelled()))
    co_return verdictOn(found, false);

  // Nothing is under the key: the write was dropped unstored, as a server that closes an idle kept connection
  // just as a small body fills it does. It goes once more, on a connection of its own (others kept as long
  // may be as stale); its condition keeps it from replacing whatever came under the key meanwhile.
  qCInfo(lcUpload, "the unanswered write stored nothing; sending it again");
  QCoro::Task<UploadResponse> again = self->uploadFileOnNewConnection(unit.url, destination, {}, cancel);
  refused = co_await failureOfSending(std::move(again));
  if (!refused) {
    if (progress) progress(1.0);
    co_return std::nullopt;
  }
  if (*refused == UploadError::transport(cutOffText()))
    refused = co_await cutOffFailure(destination, unit.size);
  // Refused as taken, the second write may have met what the first stored after all: its mark tells.
  const bool taken = *refused == UploadError::http(412);
  if (!taken && *refused != UploadError::transport(unansweredText())) co_return refused;
  if (!self) co_return UploadError::cancelled();
  const std::optional<UploadError> verdict = co_await unansweredWrite(destination.url, mark, taken);
  co_return verdict;
}

QCoro::Task<> CustomS3Uploader::transferEnded(QUuid unitID, bool stored) {
  sending_.remove(unitID);
  if (stored) placed_.insert(unitID);
  if (!withdrawnWhileSending_.contains(unitID)) co_return;
  const QString key = withdrawnWhileSending_.take(unitID);
  if (placed_.remove(unitID)) co_await deleteObject(key, marks_.value(unitID));
}

QCoro::Task<> CustomS3Uploader::uploadMultipart(UploadUnit unit, ProgressCallback progress, CancelTokenPtr cancel) {
  const auto key = keys_.constFind(unit.id);
  const std::optional<QUrl> object = signer_ && key != keys_.constEnd() ? objectURL(*key) : std::nullopt;
  if (!object) throw UploadError::notRegistered();
  const qint64 partCount = s3multipart::partCount(unit.size, partSize_);
  if (partCount > s3multipart::kMaxParts)
    throw UploadError::rejected(s3Text("This file is too large for the bucket's part limit."));
  ensureUnchanged(unit);

  const QPointer<CustomS3Uploader> self(this);
  const QByteArray mark = marks_.value(unit.id);
  const QString post = QStringLiteral("POST");
  const S3Signer::QueryItems startQuery{{QStringLiteral("uploads"), QString()}};
  const std::optional<QByteArray> noBody;
  // The completed object keeps the mark its upload was started with.
  const QByteArray started = co_await s3Request(post, *object, startQuery, noBody, cancel, marked(mark));
  if (!self) throw UploadError::cancelled();
  const std::optional<QString> uploadID = xmlValue(u"UploadId", started);
  if (!uploadID) throw UploadError::transport(s3Text("The storage service did not start a multipart upload."));
  openMultiparts_.insert(unit.id, *uploadID);
  qCInfo(lcUpload, "multipart %lld parts for %lld bytes", qlonglong(partCount), qlonglong(unit.size));

  std::exception_ptr failure;
  try {
    const QList<FinishedPart> parts = co_await uploadParts(unit, *uploadID, partCount, *object, progress, cancel);
    // Bytes added after the last part was copied would be missing from the object.
    ensureUnchanged(unit);
    if (!self) throw UploadError::cancelled();
    const S3Signer::QueryItems completeQuery{{QStringLiteral("uploadId"), *uploadID}};
    const std::optional<QByteArray> document = s3multipart::completeMultipartBody(parts);
    std::optional<UploadError> unanswered;
    bool taken = false;
    try {
      co_await s3Request(post, *object, completeQuery, document, cancel, noReplace(), Refusal::mayAnswerARepeat);
    } catch (const UploadError& error) {
      // Qt sends a control request again by itself when its connection closed before any answer: a refusal
      // for an object under the key may meet the one the first try made.
      taken = error == occupied();
      if (!taken && error.kind() != UploadError::Kind::transport) throw;
      unanswered = error;
    }
    // The completion went and its answer did not come back, or came to a repeat: the object may be there,
    // made of these parts, and then it carries the mark this upload was started with.
    if (unanswered) {
      if (!self) throw UploadError::cancelled();
      const std::optional<UploadError> verdict = co_await unansweredWrite(*object, mark, taken);
      if (verdict) throw *verdict;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self) co_await abortMultipart(*object, *uploadID);
  if (self) self->openMultiparts_.remove(unit.id);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<QList<FinishedPart>> CustomS3Uploader::uploadParts(UploadUnit unit, QString uploadID, qint64 partCount,
                                                               QUrl objectURL, ProgressCallback progress,
                                                               CancelTokenPtr cancel) {
  if (!signer_) throw missingCredentials();
  const QPointer<CustomS3Uploader> self(this);
  const qint64 partSize = partSize_;

  QList<FinishedPart> parts;
  for (qint64 number = 1; number <= partCount; ++number) {
    if ((cancel && cancel->isCancelled()) || !self) throw UploadError::cancelled();
    // Each part is read straight from its range of the file as the socket drains: no copy, and nothing
    // for the main thread to do between two parts.
    ensureUnchanged(unit);
    const qint64 offset = (number - 1) * partSize;
    auto body = std::make_unique<FileRangeDevice>(unit.url, offset, std::min(partSize, unit.size - offset));
    if (!body->open(QIODevice::ReadOnly)) {
      if (body->endedEarly()) throw s3multipart::fileChanged();
      throw UploadError::fileUnreadable();
    }

    const S3Signer::QueryItems query{{QStringLiteral("partNumber"), QString::number(number)},
                                     {QStringLiteral("uploadId"), uploadID}};
    const std::optional<QUrl> url =
        self->signer_->presign(QStringLiteral("PUT"), objectURL, query, kPresignExpiry, self->clock_.now());
    if (!url) throw unaddressable();
    const UploadDestination destination{unit.id, *url, QStringLiteral("PUT"), {}};
    const PartPosition position{number - 1, double(partCount)};
    std::unique_ptr<QIODevice> device = std::move(body);
    QCoro::Task<UploadResponse> sending = uploadBody(std::move(device), position, destination, progress, cancel);
    UploadResponse response;
    std::optional<UploadError> failure;
    try {
      response = co_await std::move(sending);
    } catch (const UploadError& error) {
      failure = error;
    }
    if (failure && failure->kind() == UploadError::Kind::transport) {
      // A part cut short because the file changed under it is that, not a network failure.
      ensureUnchanged(unit);
      if (*failure == UploadError::transport(cutOffText()))
        failure = co_await cutOffFailure(destination, std::min(partSize, unit.size - offset));
      // The upload is given up and never completed, so whatever the part left makes no object.
      if (*failure == UploadError::transport(unansweredText()))
        failure = UploadError::transport(
            s3Text("The storage service closed the connection without answering for a part of this file, so "
                   "the file was not stored."));
    }
    if (failure) throw *failure;

    const QByteArray etag = response.header("ETag");
    if (etag.isEmpty()) throw UploadError::transport(s3Text("The storage service did not confirm every part."));
    parts.append(FinishedPart{number, QString::fromLatin1(etag)});
  }
  co_return parts;
}

QCoro::Task<> CustomS3Uploader::abortMultipart(QUrl objectURL, QString uploadID) {
  const QString method = QStringLiteral("DELETE");
  const S3Signer::QueryItems query{{QStringLiteral("uploadId"), uploadID}};
  const std::optional<QByteArray> noBody;
  // Sent even when the upload was cancelled: the parts already stored would otherwise be kept (and
  // billed) by the storage service.
  const CancelTokenPtr uncancellable;
  try {
    co_await s3Request(method, objectURL, query, noBody, uncancellable);
  } catch (...) {
    // The first failure is the one the user sees; an upload left open expires under the bucket's rules.
  }
}

// ---- unanswered writes ------------------------------------------------------------------------------

QCoro::Task<CustomS3Uploader::Holding> CustomS3Uploader::holding(QUrl object, QByteArray mark) {
  // Asked without any condition: a HEAD under the write's own would only say that something is there.
  const std::optional<QUrl> presigned =
      signer_ ? signer_->presign(QStringLiteral("HEAD"), object, {}, kPresignExpiry, clock_.now()) : std::nullopt;
  if (!presigned) co_return Holding::unknown;
  QNetworkRequest request = networkRequest(*presigned);
  request.setTransferTimeout(int(requestTimeout().count()));
  ReplyPtr reply(network_.head(request));
  co_await reply.get();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // 403 (a key that may write but not read) and every other answer tell nothing of the object.
  Holding found = Holding::unknown;
  if (status.isValid() && status.toInt() == 404) found = Holding::nothing;
  if (status.isValid() && status.toInt() == 200) {
    switch (s3mark::makerOf(reply->rawHeader(s3mark::header().toLatin1()), mark)) {
      case s3mark::Maker::thisWrite:
        found = Holding::thisWrite;
        break;
      case s3mark::Maker::anotherWrite:
        found = Holding::anotherWrite;
        break;
      case s3mark::Maker::unmarked:
        found = Holding::unmarked;
        break;
    }
  }
  qCInfo(lcUpload, "HEAD says %d%s", status.isValid() ? status.toInt() : 0,
         found == Holding::thisWrite ? ", with this upload's mark" : "");
  co_return found;
}

std::optional<UploadError> CustomS3Uploader::verdictOn(Holding found, bool taken) {
  switch (found) {
    case Holding::thisWrite:
      qCInfo(lcUpload, "the unanswered write stored the object");
      return std::nullopt;
    case Holding::nothing:
      return UploadError::transport(s3Text(
          "The storage service closed the connection without an answer, and the file is not in the bucket."));
    // Another write's object: it was there before and this write was refused, or came once this one was
    // dropped. Only an answer of the storage service says which.
    case Holding::anotherWrite:
      return taken ? occupied() : anotherFileThere();
    // No mark: another program's object, or a bucket that keeps no metadata, where this upload's own could
    // not be told from another.
    case Holding::unmarked:
      return taken ? occupied() : mayHaveBeenStored();
    case Holding::unknown:
      break;
  }
  return mayHaveBeenStored();
}

QCoro::Task<std::optional<UploadError>> CustomS3Uploader::unansweredWrite(QUrl object, QByteArray mark,
                                                                          bool taken) {
  const Holding found = co_await holding(std::move(object), std::move(mark));
  qCWarning(lcUpload, "write unanswered%s", taken ? ", or refused as taken" : "");
  co_return verdictOn(found, taken);
}

// ---- control requests -------------------------------------------------------------------------------

// Touches nothing of `this` after the request is sent, so the uploader may go away meanwhile.
QCoro::Task<QByteArray> CustomS3Uploader::s3Request(QString method, QUrl url, S3Signer::QueryItems query,
                                                    std::optional<QByteArray> body, CancelTokenPtr cancel,
                                                    S3Signer::Headers headers, Refusal refusal) {
  const std::optional<QUrl> presigned =
      signer_ ? signer_->presign(method, url, query, kPresignExpiry, clock_.now(), headers) : std::nullopt;
  if (!presigned) throw missingCredentials();
  if (cancel && cancel->isCancelled()) throw UploadError::cancelled();

  QNetworkRequest request = networkRequest(*presigned);
  request.setTransferTimeout(int(requestTimeout().count()));
  const QByteArray payload = body.value_or(QByteArray());
  if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
  for (auto it = headers.cbegin(); it != headers.cend(); ++it)
    request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  ReplyPtr reply(network_.sendCustomRequest(request, method.toUtf8(), payload));
  if (cancel) connect(cancel.get(), &CancelToken::cancelled, reply.get(), &QNetworkReply::abort);

  co_await reply.get();

  if (cancel && cancel->isCancelled()) throw UploadError::cancelled();
  const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!statusAttribute.isValid()) throw unanswered(*reply);
  const int status = statusAttribute.toInt();
  const QByteArray answer = reply->readAll();
  const std::optional<QString> code = xmlValue(u"Code", answer);

  // A body cut off is no answer: S3 says 200 as it starts a completion, and whether it failed comes after.
  if (status >= 200 && status <= 299 && reply->error() != QNetworkReply::NoError) {
    qCWarning(lcUpload, "%s s3: HTTP %d, and the answer broke off", qUtf8Printable(method), status);
    throw unanswered(*reply);
  }
  if (refusal == Refusal::mayAnswerARepeat && code == QLatin1String("NoSuchUpload")) {
    qCWarning(lcUpload, "%s s3: HTTP %d %s, perhaps to a repeat of an unanswered request", qUtf8Printable(method),
              status, qUtf8Printable(code.value_or(QStringLiteral("no code"))));
    throw UploadError::transport(s3Text("The storage service closed the connection without an answer."));
  }
  if (status >= 200 && status <= 299) {
    if (!code) co_return answer;
    // S3 may answer a multipart completion with 200 and report the failure in the body.
    qCWarning(lcUpload, "s3 completed with %s", qUtf8Printable(*code));
    throw UploadError::rejected(errorText(answer, *code));
  }
  qCWarning(lcUpload, "%s s3: HTTP %d %s", qUtf8Printable(method), status,
            qUtf8Printable(code.value_or(QStringLiteral("no code"))));
  throw UploadError::rejected(refusalText(status, answer));
}

// ---- withdrawing and finishing ----------------------------------------------------------------------

QCoro::Task<> CustomS3Uploader::withdraw(QList<UploadUnit> units) {
  const QPointer<CustomS3Uploader> self(this);
  for (const UploadUnit& unit : units) {
    if (!self) co_return;
    // The key stays taken, so a later file of the same path gets a numbered key.
    const std::optional<QString> key =
        keys_.contains(unit.id) ? std::optional<QString>(keys_.take(unit.id)) : std::nullopt;
    if (!key) continue;
    stored_.remove(unit.id);
    if (openMultiparts_.contains(unit.id)) {
      const QString uploadID = openMultiparts_.take(unit.id);
      // The upload was started under the object's address, so it has one.
      if (const std::optional<QUrl> object = objectURL(*key)) co_await abortMultipart(*object, uploadID);
      if (!self) co_return;
    }
    // What a transfer still under way stores is removed when it ends, and only then known to be its own.
    if (sending_.contains(unit.id)) {
      withdrawnWhileSending_.insert(unit.id, *key);
      continue;
    }
    // Whatever is under the key without this unit's own transfer having stored it belongs to someone
    // else: another bucket of the same folder, or a file of the bucket's owner.
    if (placed_.remove(unit.id)) co_await deleteObject(*key, marks_.value(unit.id));
  }
}

QCoro::Task<> CustomS3Uploader::deleteObject(QString key, QByteArray mark) {
  const std::optional<QUrl> object = objectURL(key);
  if (!object) co_return;
  const QPointer<CustomS3Uploader> self(this);
  // What this upload stored may have been replaced since, by the bucket's owner or another program, with
  // the same bytes even: only an object that carries this upload's mark now is removed.
  const Holding found = co_await holding(*object, mark);
  if (!self) co_return;
  if (found != Holding::thisWrite) {
    if (found != Holding::nothing)
      qCWarning(lcUpload, "the object of a removed file was left: it is not surely this upload's");
    co_return;
  }
  const S3Signer::QueryItems noQuery;
  const std::optional<QByteArray> noBody;
  const CancelTokenPtr uncancellable;
  try {
    co_await self->s3Request(QStringLiteral("DELETE"), *object, noQuery, noBody, uncancellable);
  } catch (...) {
    // The item is gone for the user either way; an object left behind is the bucket owner's to see.
  }
}

QList<PMRM1::File> CustomS3Uploader::storedFiles() const {
  QList<PMRM1::File> files;
  for (const QUuid& id : registrationOrder_) {
    const auto key = keys_.constFind(id);
    if (key == keys_.constEnd() || !stored_.contains(id) || !sizes_.contains(id)) continue;
    files.append(PMRM1::File{lastPathPiece(*key), *key, sizes_.value(id)});
  }
  return files;
}

QCoro::Task<ResponseItem> CustomS3Uploader::finalize() {
  qCInfo(lcUpload, "finished into %s/%s", qUtf8Printable(config_.bucketName), qUtf8Printable(folder_));
  // Only objects that are really in the bucket go into the box: a failed or withdrawn file would be a
  // dead entry for everyone who opens the link.
  const QList<PMRM1::File> files = storedFiles();
  if (!config_.parcelmoorDownloads || files.isEmpty()) co_return ResponseItem::done();

  const std::optional<S3Credentials> credentials = S3Credentials::load(keychain_, config_.id);
  if (!credentials) throw missingCredentials();
  // The service keeps the first box it got under a key: a finish whose answer was lost and that is
  // repeated must send that same box, or its new password would not open what the link shows. Another
  // list of files is another box, under a key of its own.
  const QPointer<CustomS3Uploader> self(this);
  if (!box_ || box_->files != files) {
    SealedBox sealed = co_await sealBox(files, QUuid::createUuid());
    if (!self) throw UploadError::cancelled();
    box_ = std::move(sealed);
  }
  const SealedBox box = *box_;
  const ResponseItem registered = co_await registerBox(api_, defaults_, config_, *credentials, folder_, box);
  co_return registered;
}

// ---- S3 answers -------------------------------------------------------------------------------------

QString s3StatusMessage(int status) {
  switch (status) {
    case 404: return s3Text("The bucket was not found. Check its name and the endpoint.");
    case 403: return s3Text("The bucket refused the request. Check the access key, the secret and its permissions.");
    case 301:
    case 307:
    case 400: return s3Text("The bucket did not accept the request. Check the region and the endpoint.");
    case 412:
      return s3Text(
          "The bucket already holds a file under this name. It was left as it is, and this file was "
          "not stored.");
    default: return s3Text("The storage service responded with HTTP %1.").arg(status);
  }
}

std::optional<QString> xmlValue(QStringView name, const QByteArray& body) {
  if (body.isEmpty()) return std::nullopt;
  QXmlStreamReader reader(body);
  std::optional<QString> value;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!value && reader.isStartElement() && reader.name() == name)
      value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
  }
  // Read to the end first: a document that breaks off later is no answer to trust.
  if (reader.hasError()) return std::nullopt;
  return value;
}

}  // namespace pm
