/*
 * Tries the named connection first, then scans the list in order with the same test; the second
 * overload only wraps that test as each config's isConfigured against the shared defaults.
 */
#include "BatchConnection.h"

#include <algorithm>

namespace pm {

std::optional<UploaderConfig> connectionForBatch(
    const std::optional<QUuid>& named, const QList<UploaderConfig>& connections,
    const std::function<bool(const UploaderConfig&)>& canTakeFiles) {
  if (named) {
    for (const UploaderConfig& config : connections) {
      if (config.id == *named && canTakeFiles(config)) return config;
    }
  }
  if (connections.isEmpty()) return std::nullopt;
  const auto first = std::find_if(connections.cbegin(), connections.cend(), canTakeFiles);
  // Nothing passing the test still yields a connection: for [A, B] where neither can take files, A
  // comes back, and for [A, B] where only B can, B does.
  return first != connections.cend() ? *first : connections.first();
}

std::optional<UploaderConfig> connectionForBatch(const std::optional<QUuid>& named,
                                                 const QList<UploaderConfig>& connections,
                                                 const SharedDefaults& defaults) {
  return connectionForBatch(named, connections,
                            [&](const UploaderConfig& config) { return config.isConfigured(defaults); });
}

}  // namespace pm
