#pragma once

#include <QString>

#include "core/UploaderConfig.h"
#include "platform/MountSources.h"

namespace pm {
class BundleInfo;
}

namespace pm::settings {

// The kind a new connection starts with: the first of the editor's kinds that works on this computer. The
// synced folder needs its root folder (`syncedFolderRoot`) there, as `mounts` tell, a drive needs this build's
// client identifier; S3, R2 and FTP always work.
UploaderConfig::Kind newConnectionKind(const BundleInfo& bundle, const QString& syncedFolderRoot,
                                       const MountSources& mounts = systemMountSources());

}  // namespace pm::settings
