#include "BatchConnection.h"

#include <algorithm>

namespace pm {

std::optional<UploaderConfig> connectionForBatch(const std::optional<QUuid>& named,
                                                 const QList<UploaderConfig>& connections,
                                                 const SharedDefaults& defaults) {
  const auto ready = [&](const UploaderConfig& config) { return config.isConfigured(defaults); };
  if (named) {
    for (const UploaderConfig& config : connections) {
      if (config.id == *named && ready(config)) return config;
    }
  }
  if (connections.isEmpty()) return std::nullopt;
  const auto first = std::find_if(connections.cbegin(), connections.cend(), ready);
  return first != connections.cend() ? *first : connections.first();
}

}  // namespace pm
