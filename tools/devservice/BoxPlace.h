#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

#include "StoredRecords.h"

namespace pm::dev {

// Where a box's files lie: its connector's kind, endpoint, bucket and region as they were when the box was
// registered. The agent stores the connector again under the connection's identifier before every box, and
// the user may have moved that connection to another bucket meanwhile; the files of the earlier boxes stay
// where they went.
QJsonObject boxPlace(const QJsonObject& connector);
// The connector's key pair when the box was registered, or when the connector was last stored while it
// pointed at the box's place (a key the owner rotated there replaces the one the box had). A move to
// another bucket comes with that bucket's account's keys, which the earlier bucket refuses; the keys kept
// with the box still sign for it.
QJsonObject boxKeyPair(const QJsonObject& connector);

// Whether the connector points at `place`: the same endpoint, as the signer reads the two, and the same
// bucket, so that links signed for one reach the other.
bool pointsAtPlace(const QJsonObject& connector, const QJsonObject& place);

// The connector a box's links are signed with, over its `connector` as it is now:
// - a box registered before boxes kept their place follows the connector;
// - while the connector points where the files are (the same endpoint and bucket), the place with the
//   connector's key pair, so a key the user rotated still signs;
// - once it points elsewhere, the place with the key pair kept with the box; nothing when the box was
//   registered before boxes kept one, as the keys the connector has now would be refused there.
std::optional<QJsonObject> placedConnector(const StoredBox& box, QJsonObject connector);

// Whether the endpoint, read as the signer reads it, is an http or https address with a host: a link a box
// page hands out leads to nothing else.
bool isWebEndpoint(const QString& endpoint);
bool isWebAddress(const QUrl& url);

}  // namespace pm::dev
