#pragma once

#include <QString>

namespace pm {

// The account the sync tests are signed in to.
inline const QString kAccount = QStringLiteral("ada@example.com");

}  // namespace pm
