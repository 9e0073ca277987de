#pragma once

#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

#include "core/UploaderConfig.h"

namespace pm {

class SharedDefaults;

// The connection an inbox batch naming `named` goes to when it opens a bucket: the named one when it can
// take files now, else the first of `connections` that can, else the first of all; nothing without
// connections. The agent's drain goes by it, and a sender by it to tell where waiting files will go.
// Whether a connection can take files is `canTakeFiles`, or else as the suite tells.
std::optional<UploaderConfig> connectionForBatch(
    const std::optional<QUuid>& named, const QList<UploaderConfig>& connections,
    const std::function<bool(const UploaderConfig&)>& canTakeFiles);
std::optional<UploaderConfig> connectionForBatch(const std::optional<QUuid>& named,
                                                 const QList<UploaderConfig>& connections,
                                                 const SharedDefaults& defaults);

}  // namespace pm
