#pragma once

#include <QString>

namespace pm {

// The shared defaults key the connections are stored under.
inline const QString kConfigsKey = QStringLiteral("uploaderConfigs");

}  // namespace pm
