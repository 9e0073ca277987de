#pragma once

#include <QString>

#include <utility>

#include "app/ICloudAvailabilityCheck.h"
#include "platform/MountSources.h"

namespace pm {

class SharedDefaults;
class Signals;

// The availability check of the synced-folder connection, probing the same root its uploaders copy to.
class SyncedFolderCheck final : public ICloudAvailabilityCheck {
 public:
  SyncedFolderCheck(QString root, SharedDefaults& defaults, Signals& signals,
                    MountSources mounts = systemMountSources())
      : root_(std::move(root)), mounts_(std::move(mounts)), defaults_(defaults), signals_(signals) {}

  // A requested check: its answer is stored and announced; nobody here needs it.
  void checkAvailability() override;
  std::optional<QString> lookBeforeSending() override;

 private:
  const QString root_;
  const MountSources mounts_;
  SharedDefaults& defaults_;
  Signals& signals_;
};

}  // namespace pm
