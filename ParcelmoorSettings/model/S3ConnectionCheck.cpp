/*
 * Checks a custom S3 or R2 connection by sending one presigned bucket listing and reporting the
 * outcome as text. s3ListingURL builds the signed URL from the connection's endpoint, bucket and
 * region. testS3Connection checks the stored key pair, sends the request with the given timeout
 * and maps the answer, while s3FailureText picks the words for a refusal.
 */
#include "S3ConnectionCheck.h"

#include <QCoreApplication>

#include "connectors/HttpExchange.h"
#include "model/ServiceWords.h"
#include "platform/Clock.h"
#include "platform/NetworkRequest.h"
#include "upload/CustomS3Uploader.h"
#include "upload/S3Signer.h"

namespace pm::settings {

namespace {

QString s3CheckText(const char* text) {
  return QCoreApplication::translate("S3ConnectionCheck", text);
}

// Six hours in seconds: 6 × 3600 = 21,600.
constexpr qint64 kListingLifetimeSeconds = 21'600;

}  // namespace

std::optional<QUrl> s3ListingURL(const UploaderConfig& config, const S3Credentials& credentials,
                                 const QDateTime& date) {
  // An empty object key gives the bucket's own URL, which the listing query then targets.
  const std::optional<QUrl> bucket = S3Signer::objectURL(config.endpoint, config.bucketName, QString());
  if (!bucket) return std::nullopt;
  const QString region = config.region.isEmpty() ? QStringLiteral("auto") : config.region;
  const S3Signer signer(credentials.accessKeyID, credentials.secretAccessKey, region);
  // ListObjectsV2 with max-keys=1 returns at most one key, enough to prove access without fetching
  // a large listing.
  const S3Signer::QueryItems listing{{QStringLiteral("list-type"), QStringLiteral("2")},
                                     {QStringLiteral("max-keys"), QStringLiteral("1")}};
  return signer.presign(QStringLiteral("GET"), *bucket, listing, kListingLifetimeSeconds, date);
}

QString s3FailureText(int status, const QByteArray& body) {
  // An empty "Message" would leave a failure without words; the status says more. The service's own words
  // are quoted as its: shown bare, "We encountered an internal error." reads as this program's.
  const std::optional<QString> message = xmlValue(u"Message", body);
  if (!message || message->isEmpty()) return s3StatusMessage(status);
  return saidBy(s3CheckText("The storage service"), *message);
}

QCoro::Task<std::optional<QString>> testS3Connection(UploaderConfig config, QNetworkAccessManager& network,
                                                     const Keychain& keychain, const Clock& clock,
                                                     std::chrono::milliseconds timeout) {
  const std::optional<S3Credentials> credentials = S3Credentials::load(keychain, config.id);
  // Every field is checked before signing, so a missing endpoint, bucket or either half of the key
  // pair gives the same text and sends no request.
  if (config.endpoint.isEmpty() || config.bucketName.isEmpty() || !credentials ||
      credentials->accessKeyID.isEmpty() || credentials->secretAccessKey.isEmpty())
    co_return s3CheckText("Missing credentials.");
  // Signed with the injected clock's time, so the six-hour validity starts at this call.
  const std::optional<QUrl> url = s3ListingURL(config, *credentials, clock.now());
  if (!url) co_return s3CheckText("The endpoint could not be read as an address.");
  try {
    const HttpAnswer answer = co_await exchange(network, networkRequest(*url), "GET", {}, timeout);
    // Status 0 is a reply without an HTTP status and gets its own text.
    if (answer.status == 0) co_return s3CheckText("The storage service sent an unexpected response.");
    // A 403 whose XML body has Message "Access Denied" shows that message quoted as the storage
    // service's; a 403 without a Message uses s3StatusMessage(403).
    if (answer.status < 200 || answer.status > 299) co_return s3FailureText(answer.status, answer.body);
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
  co_return std::nullopt;
}

}  // namespace pm::settings
