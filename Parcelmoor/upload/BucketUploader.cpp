/*
 * Sends one local file or an already open device as the body of a single HTTP request to a
 * destination the caller names, and turns the transfer's outcome into an UploadResponse or an
 * UploadError. The uploadFile variants, uploadBody and upload differ only in where the body comes
 * from and in how a fraction of this body maps to progress of the whole upload. All of them end in
 * the two send overloads: the path overload opens the file, and the device overload checks the
 * request, runs sendHttpBody and judges its outcome. ProgressRelay thins byte counts into
 * fractions before they reach the caller.
 */
#include "BucketUploader.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QThread>

#include <memory>

#include "upload/HttpBodyTransfer.h"

namespace pm {

namespace {

QString unexpectedResponseText() {
  return QCoreApplication::translate("BucketUploader", "The service sent an unexpected response.");
}

QString timedOutText() { return QCoreApplication::translate("BucketUploader", "The request timed out."); }

// A destination named by a remote service must only ever reach the network, never a local file.
bool isHttpUrl(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// Header names and values are converted to UTF-8 bytes, and the proxy is the one the network
// manager picks for this URL.
HttpBodyRequest makeRequest(const UploadDestination& destination, const QNetworkAccessManager& network,
                            std::chrono::milliseconds idleTimeout, bool newConnection) {
  HttpBodyRequest request;
  request.newConnection = newConnection;
  request.method = destination.method.toUtf8();
  request.url = destination.url;
  for (auto it = destination.headers.cbegin(); it != destination.headers.cend(); ++it)
    request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
  request.proxy = HttpBodyRequest::proxyOf(network, destination.url);
  request.idleTimeout = idleTimeout;
  return request;
}

// What a transfer that brought no usable answer tells the user.
UploadError failureOf(const HttpBodyOutcome& outcome) {
  using Ending = HttpBodyOutcome::Ending;
  // Only the endings that carry no usable answer are mapped by kind. answered, bodyUnreadable and
  // failed fall through to the transfer's own text, or to the generic text when that is empty.
  switch (outcome.ending) {
    case Ending::cancelled:
      return UploadError::cancelled();
    case Ending::timedOut:
      return UploadError::transport(timedOutText());
    case Ending::cutOff:
      // If the connection closed after the whole body went out, the message says the file may have
      // been stored; if it closed earlier, it says the server may have refused the upload.
      return UploadError::transport(outcome.wholeBodySent ? BucketUploader::unansweredText()
                                                          : BucketUploader::cutOffText());
    case Ending::answerTooLarge:
      return UploadError::transport(unexpectedResponseText());
    case Ending::answered:
    case Ending::bodyUnreadable:
    case Ending::failed:
      break;
  }
  return UploadError::transport(outcome.text.isEmpty() ? unexpectedResponseText() : outcome.text);
}

}  // namespace

ProgressRelay::ProgressRelay(ProgressCallback onProgress, QObject* parent)
    : QObject(parent), onProgress_(std::move(onProgress)) {}

void ProgressRelay::bodySent(qint64 sent, qint64 total) {
  if (total < 1) return;
  const double fraction = double(sent) / double(total);
  if (fraction < 1.0 && fraction - last_ < kStep) return;
  last_ = fraction;
  if (onProgress_) onProgress_(fraction);
}

// Names are compared case-insensitively and the first match wins; a missing header and a header
// with an empty value both give an empty array.
QByteArray UploadResponse::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

BucketUploader::BucketUploader(QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), network_(network) {}

BucketUploader::~BucketUploader() = default;

bool BucketUploader::allowsRemoval() const { return true; }

bool BucketUploader::mayBeFinished() const { return false; }

QString BucketUploader::cutOffText() {
  return QCoreApplication::translate("BucketUploader",
                                     "The server closed the connection without an answer. It may have refused the "
                                     "upload; check the connection's settings and try again.");
}

QString BucketUploader::unansweredText() {
  return QCoreApplication::translate("BucketUploader",
                                     "The whole file went to the server, which closed the connection without an "
                                     "answer: it may have stored the file, or not.");
}

QCoro::Task<Registration> BucketUploader::registerUnits(QList<UploadUnit> /*units*/) {
  throw UploadError::notImplemented();
  co_return {};
}

QCoro::Task<> BucketUploader::upload(UploadUnit unit, UploadDestination destination, ProgressCallback progress,
                                     CancelTokenPtr cancel) {
  // Only the unit's url is used, as a file path, and the response is dropped.
  co_await uploadFile(std::move(unit.url), std::move(destination), std::move(progress), std::move(cancel));
}

QCoro::Task<> BucketUploader::withdraw(QList<UploadUnit> /*units*/) { co_return; }

QCoro::Task<ResponseItem> BucketUploader::finalize() { co_return ResponseItem::done(); }

// Progress passes through unchanged, because this body is the whole upload.
QCoro::Task<UploadResponse> BucketUploader::uploadFile(QString filePath, UploadDestination destination,
                                                       ProgressCallback progress, CancelTokenPtr cancel) {
  return send(std::move(filePath), std::move(destination), [](double fraction) { return fraction; },
              std::move(progress), std::move(cancel));
}

QCoro::Task<UploadResponse> BucketUploader::uploadFileOnNewConnection(QString filePath,
                                                                      UploadDestination destination,
                                                                      ProgressCallback progress,
                                                                      CancelTokenPtr cancel) {
  // The same as uploadFile, but asks sendHttpBody for a connection of its own.
  return send(
      std::move(filePath), std::move(destination), [](double fraction) { return fraction; },
      std::move(progress), std::move(cancel), true);
}

QCoro::Task<UploadResponse> BucketUploader::uploadFile(QString filePath, ByteRange range,
                                                       UploadDestination destination, ProgressCallback progress,
                                                       CancelTokenPtr cancel) {
  // This body is a slice of the upload, so its fraction is rescaled through the range into
  // progress of the whole.
  return send(std::move(filePath), std::move(destination),
              [range](double fraction) { return range.fractionOfWhole(fraction); }, std::move(progress),
              std::move(cancel));
}

QCoro::Task<UploadResponse> BucketUploader::uploadFile(QString filePath, PartPosition part,
                                                       UploadDestination destination, ProgressCallback progress,
                                                       CancelTokenPtr cancel) {
  return send(std::move(filePath), std::move(destination),
              [part](double fraction) { return part.fractionOfWhole(fraction); }, std::move(progress),
              std::move(cancel));
}

// Like the part variant of uploadFile, but the caller supplies the body device, whose ownership
// passes to the transfer.
QCoro::Task<UploadResponse> BucketUploader::uploadBody(std::unique_ptr<QIODevice> body, PartPosition part,
                                                       UploadDestination destination, ProgressCallback progress,
                                                       CancelTokenPtr cancel) {
  return send(std::move(body), std::move(destination),
              [part](double fraction) { return part.fractionOfWhole(fraction); }, std::move(progress),
              std::move(cancel));
}

QCoro::Task<UploadResponse> BucketUploader::send(QString filePath, UploadDestination destination,
                                                 std::function<double(double)> toWhole,
                                                 ProgressCallback progress, CancelTokenPtr cancel,
                                                 bool newConnection) {
  // Cancellation and the URL are checked before the file is opened, so neither case touches the
  // file system; the device overload checks them again because it can also be called directly.
  if (cancel && cancel->isCancelled()) throw UploadError::cancelled();
  if (!isHttpUrl(destination.url)) throw UploadError::transport(unexpectedResponseText());
  auto file = std::make_unique<QFile>(filePath);
  if (!file->open(QIODevice::ReadOnly)) throw UploadError::fileUnreadable();
  std::unique_ptr<QIODevice> body = std::move(file);
  QCoro::Task<UploadResponse> sending = send(std::move(body), std::move(destination), std::move(toWhole),
                                             std::move(progress), std::move(cancel), newConnection);
  UploadResponse response = co_await std::move(sending);
  co_return response;
}

// Touches nothing of `this` after the first suspension, so the uploader may go away mid-transfer.
QCoro::Task<UploadResponse> BucketUploader::send(std::unique_ptr<QIODevice> body,
                                                 UploadDestination destination,
                                                 std::function<double(double)> toWhole,
                                                 ProgressCallback progress, CancelTokenPtr cancel,
                                                 bool newConnection) {
  // makeRequest reads network_ and requestTimeout_ before the first co_await; that is what keeps
  // the promise in the comment above.
  Q_ASSERT(QThread::currentThread() == network_.thread());
  if (cancel && cancel->isCancelled()) throw UploadError::cancelled();
  if (!isHttpUrl(destination.url)) throw UploadError::transport(unexpectedResponseText());
  if (!body || !body->isReadable()) throw UploadError::fileUnreadable();
  // A no-op callback lets the later calls skip a null check.
  if (!progress) progress = [](double) {};

  // The relay is held only through the byte-count callback, so it lives as long as the transfer
  // keeps that callback, whatever happens to this uploader.
  auto relay = std::make_shared<ProgressRelay>([progress, toWhole](double fraction) { progress(toWhole(fraction)); });
  auto sent = [relay](qint64 bytes, qint64 total) { relay->bodySent(bytes, total); };
  QCoro::Task<HttpBodyOutcome> sending =
      sendHttpBody(makeRequest(destination, network_, requestTimeout_, newConnection), std::move(body),
                   std::move(sent), cancel);
  const HttpBodyOutcome outcome = co_await std::move(sending);

  // A body the service took whole and stored stays an upload that happened, cancelled or not: the caller
  // needs the answer to find (and withdraw) what was stored.
  const bool stored = outcome.ending == HttpBodyOutcome::Ending::answered && !outcome.answeredEarly &&
                      outcome.status >= 200 && outcome.status <= 299;
  // Cancellation is checked before the ending, so a cancelled transfer reports cancelled rather
  // than the transport failure it caused. An answer such as 201, received in full after the whole
  // body was sent, is still returned.
  if (cancel && cancel->isCancelled() && !stored) throw UploadError::cancelled();
  if (outcome.ending != HttpBodyOutcome::Ending::answered) throw failureOf(outcome);
  // A server that refuses an upload early answers on the header and drops the connection under the body;
  // such an answer says only that it refused, and the callers that can learn why ask the server again.
  if (outcome.answeredEarly && (outcome.status < 200 || outcome.status > 299))
    throw UploadError::transport(cutOffText());
  // Any other status outside 200–299, for example 403, becomes an HTTP error carrying that status.
  if (outcome.status < 200 || outcome.status > 299) throw UploadError::http(outcome.status);
  // Reports completion once the answer is accepted, whatever the relay last passed on; for a part,
  // toWhole maps 1.0 to the end of that part within the whole.
  progress(toWhole(1.0));
  co_return UploadResponse{outcome.status, outcome.headers, outcome.body};
}

}  // namespace pm
