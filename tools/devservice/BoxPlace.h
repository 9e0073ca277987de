#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace pm::dev {

// Where a box's files lie: its connector's kind, endpoint, bucket and region as they were when the box was
// registered. The agent stores the connector again under the connection's identifier before every box, and
// the user may have moved that connection to another bucket meanwhile; the files of the earlier boxes stay
// where they went. Only the key pair is the connector's current one, so a key the user rotated still signs.
QJsonObject boxPlace(const QJsonObject& connector);

// The connector a box's links are signed with: its `place` over the `connector` as it is now. A box
// registered before boxes kept their place follows the connector.
QJsonObject placedConnector(const std::optional<QJsonObject>& place, QJsonObject connector);

// Whether the endpoint, read as the signer reads it, is an http or https address with a host: a link a box
// page hands out leads to nothing else.
bool isWebEndpoint(const QString& endpoint);
bool isWebAddress(const QUrl& url);

}  // namespace pm::dev
