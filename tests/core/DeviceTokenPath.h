#pragma once

#include <QString>

namespace pm {

// Where the device sign-in polls the service for its session token.
inline const QString kToken = QStringLiteral("auth/device/token");

}  // namespace pm
