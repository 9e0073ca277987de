#pragma once

#include <QFileInfo>
#include <QIcon>

namespace pm {

// The icon the desktop's icon theme (QIcon::themeName) has for a file's content type or for a folder, as
// the desktop's file manager shows it; Qt's own file or folder picture where the theme has none. Qt finds
// a file's theme icon itself only where it takes the desktop's settings, which the agent keeps it from.
// Main thread only, as icon themes are.
QIcon fileIcon(const QFileInfo& info);

}  // namespace pm
