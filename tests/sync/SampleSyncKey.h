#pragma once

#include <QString>

namespace pm {

// A sync key as the user reads it off a recovery kit.
inline const QString kKey = QStringLiteral("7K2MXQ9PDRT4VB8N3WHC");

}  // namespace pm
