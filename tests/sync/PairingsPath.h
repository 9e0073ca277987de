#pragma once

#include <QString>

namespace pm {

// Where the service keeps the pairings of devices joining sync.
inline const QString kPairings = QStringLiteral("sync/pairings");

}  // namespace pm
