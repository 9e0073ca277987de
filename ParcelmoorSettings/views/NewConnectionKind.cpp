/*
 * Chooses the kind a new connection starts with by walking the editor's kind groups in order and
 * returning the first one that worksHere accepts. The synced folder needs its root to be there, as
 * the mounts report, and an OAuth drive needs this build's client; any other kind passes. customS3
 * is returned only when no listed kind passes.
 */
#include "NewConnectionKind.h"

#include "connectors/ICloudUploader.h"
#include "connectors/OAuthProvider.h"
#include "model/OAuthSupport.h"
#include "views/ConnectionEditor.h"

namespace pm::settings {

namespace {

bool worksHere(UploaderConfig::Kind kind, const BundleInfo& bundle, const QString& syncedFolderRoot,
               const MountSources& mounts) {
  if (kind == UploaderConfig::Kind::icloud) return ICloudUploader::rootIsThere(syncedFolderRoot, mounts);
  if (const std::optional<OAuthProvider> provider = oauthProvider(kind))
    return isOAuthClientConfigured(*provider, bundle);
  return true;
}

}  // namespace

UploaderConfig::Kind newConnectionKind(const BundleInfo& bundle, const QString& syncedFolderRoot,
                                       const MountSources& mounts) {
  for (const QList<UploaderConfig::Kind>& group : ConnectionEditor::kindGroups()) {
    for (const UploaderConfig::Kind kind : group) {
      if (worksHere(kind, bundle, syncedFolderRoot, mounts)) return kind;
    }
  }
  return UploaderConfig::Kind::customS3;
}

}  // namespace pm::settings
