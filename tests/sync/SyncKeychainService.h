#pragma once

#include <QString>

namespace pm {

// The keychain service the sync key and credential marks are stored under.
inline const QString kSyncService = QStringLiteral("com.wrenfold.Parcelmoor.sync");

}  // namespace pm
