#include "BoxPlace.h"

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

}  // namespace pm::dev
