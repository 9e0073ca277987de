#pragma once

#include <QString>

namespace pm {

// Where the service keeps the pairings of devices joining sync.
inline const QString kPairings = QStringLiteral("sync/pairings");
// Where the joining device collects the key handed over to it.
inline const QString kPairingClaims = QStringLiteral("sync/pairings/claim");

}  // namespace pm
