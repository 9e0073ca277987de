/*
 * Copies a box's place and key pair out of a connector when the box is registered, and later lays
 * them back over the connector as it is now to pick the fields its links are signed with;
 * pointsAtPlace decides whether the current keys or the kept ones are used.
 */
#include "BoxPlace.h"

#include <span>

#include "upload/S3Signer.h"

namespace pm::dev {

namespace {

constexpr const char* kPlaceFields[] = {"type", "endpoint", "bucket", "region"};
constexpr const char* kKeyFields[] = {"accessKeyId", "secretAccessKey"};

QJsonObject takeFields(const QJsonObject& from, std::span<const char* const> names) {
  QJsonObject taken;
  // QJsonObject::insert with an undefined value removes the key, so a field missing from `from` is
  // missing from the result.
  for (const char* name : names) taken.insert(QLatin1String(name), from.value(QLatin1String(name)));
  return taken;
}

void layFields(const QJsonObject& over, QJsonObject& connector, std::span<const char* const> names) {
  // A field absent from `over` is removed from `connector` rather than left as it was.
  for (const char* name : names) connector.insert(QLatin1String(name), over.value(QLatin1String(name)));
}

}  // namespace

bool pointsAtPlace(const QJsonObject& connector, const QJsonObject& place) {
  const QString endpoint = connector.value(QStringLiteral("endpoint")).toString();
  const QString placed = place.value(QStringLiteral("endpoint")).toString();
  const std::optional<QUrl> read = S3Signer::endpointURL(endpoint);
  const std::optional<QUrl> readPlaced = S3Signer::endpointURL(placed);
  // Two endpoints the signer can't both read are compared as plain strings.
  const bool sameEndpoint = read && readPlaced ? *read == *readPlaced : endpoint == placed;
  return sameEndpoint && connector.value(QStringLiteral("bucket")) == place.value(QStringLiteral("bucket"));
}

QJsonObject boxPlace(const QJsonObject& connector) {
  return takeFields(connector, kPlaceFields);
}

QJsonObject boxKeyPair(const QJsonObject& connector) {
  return takeFields(connector, kKeyFields);
}

std::optional<QJsonObject> placedConnector(const StoredBox& box, QJsonObject connector) {
  if (!box.place) return connector;
  if (!pointsAtPlace(connector, *box.place)) {
    if (!box.keyPair) return std::nullopt;
    // The kept keys replace the current ones, which the old bucket would refuse.
    layFields(*box.keyPair, connector, kKeyFields);
  }
  // The place is laid over the connector whether or not it still points there.
  layFields(*box.place, connector, kPlaceFields);
  return connector;
}

bool isWebEndpoint(const QString& endpoint) {
  const std::optional<QUrl> url = S3Signer::endpointURL(endpoint);
  return url && isWebAddress(*url);
}

bool isWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

}  // namespace pm::dev
