#pragma once

#include <QJsonObject>
#include <QStringList>

namespace pm::dev {

class StoreTransaction;

// Carries the state an earlier version of the service kept as one JSON object into the database:
// sessions (also those kept with their tokens in clear, which go on by hash), accounts, buckets with their
// files and part tags, connectors, boxes, synced copies and the pairings still open. What the database
// holds already is kept as it is, and the rest added, so a state that an earlier build wrote after the
// database was made adds what that build did without undoing what was done here. Returns what was left out
// because the database held it otherwise, one entry each ("the synced copy of ada@example.com").
QStringList importJsonState(const QJsonObject& state, StoreTransaction& into);

// `state` with the session tokens that very early versions kept in clear replaced by their hashes, as the
// copy that is kept aside should hold them.
QJsonObject withTokensHashed(QJsonObject state);

}  // namespace pm::dev
