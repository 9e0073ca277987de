/*
 * Moves an UploadDestination to and from its waiting form, storing the address as a CompactUrl and
 * rebuilding it through url().
 */
#include "WaitingDestination.h"

namespace pm {

WaitingDestination::WaitingDestination(const UploadDestination& destination)
    : unitID_(destination.unitID),
      url_(destination.url),
      method_(destination.method),
      headers_(destination.headers) {}

UploadDestination WaitingDestination::destination() const {
  return UploadDestination{unitID_, url_.url(), method_, headers_};
}

}  // namespace pm
