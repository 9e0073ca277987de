#pragma once

#include <QtGlobal>

namespace pm {

inline constexpr qint64 kMiB = 1 << 20;

}  // namespace pm
