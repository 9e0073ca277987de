#pragma once

#include <QString>

namespace pm {

// What an upload says of a file that changed while it was read.
inline const QString kChanged = QStringLiteral("This file changed while it was being uploaded.");

}  // namespace pm
