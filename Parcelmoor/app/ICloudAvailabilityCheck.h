#pragma once

#include <QString>

#include <optional>

namespace pm {

// The probe of the synced-folder connection: it stores its own answer under "icloudState" and tells the
// settings program, so callers only start it.
class ICloudAvailabilityCheck {
 public:
  virtual ~ICloudAvailabilityCheck() = default;
  virtual void checkAvailability() = 0;
  // The same probe made where its answer decides where files go: why the folder cannot take files now,
  // nothing when it can. It is stored as well, but told to the settings program only when it differs from
  // the answer stored before, since files arrive far more often than the folder comes and goes.
  virtual std::optional<QString> lookBeforeSending() = 0;
};

}  // namespace pm
