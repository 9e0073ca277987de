#pragma once

#include <QPalette>

#include <functional>

namespace pm {

// Makes the application's palette follow the desktop's switch between a light and a dark theme while the
// program runs. Qt 6.4's GTK platform theme sees the switch (it reports a theme change, and the widget
// style's own palette turns light or dark with it), but the application palette is rebuilt from the
// palette the platform theme made at start-up and never makes again, so windows keep the old colours.
// When the application's palette is `styles()`'s (the theme brings no colours of its own), each theme
// change puts the one `styles()` gives then on the application. Both programs call it once, after their
// widget style is set, with the style's standard palette; a later call changes nothing.
void followDesktopPalette(std::function<QPalette()> styles);

// Chooses Qt's GTK platform theme, which reads the settings every X desktop publishes (its theme's name
// among them, over XSETTINGS), unless the user chose a theme or the desktop has a Qt theme of its own.
// Qt picks a theme only for the desktops it knows by name; elsewhere (a window manager of its own, say)
// its theme follows nothing, and the programs would never turn light or dark with the desktop. Both
// programs call it first, before their application is made.
void chooseDesktopTheme();

}  // namespace pm
