#pragma once

#include <QColor>

namespace pm::settings {

// The green of success: where a success text's colour starts before it is made readable, and the sync
// tile's while sync is on.
inline const QColor kSuccessGreen(52, 199, 89);

}  // namespace pm::settings
