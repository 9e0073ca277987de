/*
 * Runs the synced-folder availability probe on the stored root and mount sources: a requested
 * check hands it the signals to announce with, while a check before sending compares the new
 * answer with the stored one.
 */
#include "SyncedFolderCheck.h"

#include "connectors/ICloudUploader.h"
#include "core/ICloudAvailability.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"

namespace pm {

void SyncedFolderCheck::checkAvailability() {
  ICloudUploader::checkAvailability(root_, defaults_, &signals_, mounts_);
}

std::optional<QString> SyncedFolderCheck::lookBeforeSending() {
  // Read before the probe below, so it still holds the previous answer to compare against.
  const std::optional<QString> stored = iCloudLastAvailabilityProblem(defaults_);
  const std::optional<QString> seen = ICloudUploader::checkAvailability(root_, defaults_, nullptr, mounts_);
  // Only a changed answer posts the settings-changed notification; an unchanged one stays quiet.
  if (seen != stored) signals_.postDarwinNotification(QString::fromLatin1(names::signal::kSettingsChanged));
  return seen;
}

}  // namespace pm
