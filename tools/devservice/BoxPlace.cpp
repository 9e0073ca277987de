#include "BoxPlace.h"

#include "upload/S3Signer.h"

namespace pm::dev {

namespace {

constexpr const char* kPlaceFields[] = {"type", "endpoint", "bucket", "region"};

}  // namespace

QJsonObject boxPlace(const QJsonObject& connector) {
  QJsonObject place;
  for (const char* field : kPlaceFields)
    place.insert(QLatin1String(field), connector.value(QLatin1String(field)));
  return place;
}

QJsonObject placedConnector(const std::optional<QJsonObject>& place, QJsonObject connector) {
  if (!place) return connector;
  for (const char* field : kPlaceFields)
    connector.insert(QLatin1String(field), place->value(QLatin1String(field)));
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
