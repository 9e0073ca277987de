#pragma once

#include <QPalette>

#include <functional>
#include <vector>

namespace pm {

// Makes the application's palette follow the desktop's switch between a light and a dark theme while the
// program runs. Qt 6.4's GTK platform theme sees the switch (it reports a theme change, and the widget
// style's own palette turns light or dark with it), but the application palette is rebuilt from the
// palette the platform theme made at start-up and never makes again, so windows keep the old colours.
// When the application's palette is `styles()`'s (the theme brings no colours of its own), each theme
// change puts the one `styles()` gives then on the application. The settings program calls it, and the
// agent under a platform theme the user chose, once, after their widget style is set, with the style's
// standard palette; a later call changes nothing.
void followDesktopPalette(std::function<QPalette()> styles);

// Chooses Qt's GTK platform theme, which reads the settings every X desktop publishes (its theme's name
// among them, over XSETTINGS), unless the user chose a theme (in the environment, or among the `arguments`
// as Qt reads them), the desktop has a Qt theme of its own, or no display is there to show it.
// Qt picks a theme only for the desktops it knows by name; elsewhere (a window manager of its own, say)
// its theme follows nothing, and the settings window would never turn light or dark with the desktop.
// The settings program calls it first, with the `arguments` its application is then made with: a window
// of ordinary widgets gets the desktop's fonts and file dialogs from it too. Where it chooses, it adds Qt's
// option for the theme to the `arguments` and answers true: the caller then follows the desktop's light
// or dark choice with followDesktopColorScheme, as the agent does, since Qt's GTK theme knows only GTK's
// own settings and not the choice the desktop's settings portal publishes (GNOME's dark style keeps the
// light theme's name). The choice goes by argument, not by the environment, so the programs the settings
// program starts (the browser a link opens, the desktop's notification settings) choose their own.
bool chooseDesktopTheme(std::vector<char*>& arguments);

// The agent's choice instead: GTK and what it loads would more than double the resident memory of a
// program that runs all day and draws every surface itself. Unless the user chose a theme (in the
// environment, or among the `arguments` as Qt reads them) or the desktop has a Qt theme of its own, it adds
// Qt's option for its built-in GNOME theme (GNOME's conventions and fixed defaults, no toolkit loaded: its
// font is Qt's own and its icon theme always Adwaita) to the `arguments` the application is made with, and
// tells Qt not to take the desktop's settings (else Qt would still load its GTK theme on the desktops it
// knows as GTK's), and answers true: the caller then follows the desktop itself, its light or dark choice
// with followDesktopColorScheme and its font, icon theme and input timings with followDesktopLook. The
// choice goes by
// argument and by Qt's own switch, not by the environment, so the programs the agent starts (the settings
// program) choose their own.
bool chooseToolkitFreeTheme(std::vector<char*>& arguments);

// The style's light palette `light` made dark: grey grounds with light text, shaded as the style shades
// its light ones, and the style's accent kept in hue: darkened where a selected row's text would read on
// it at less than 4.5:1, and lightened for links until they read so on the grey.
QPalette darkPalette(const QPalette& light);
// The reverse: the style's light palette from a dark one, or from a light one (which comes back as it is
// but for its accent, made readable as in darkPalette), the accent kept.
QPalette lightPalette(const QPalette& dark);
// Whether `palette` draws light text on dark grounds.
bool isDarkPalette(const QPalette& palette);

// Makes the application's palette lightPalette of the style's, or darkPalette of that, as the desktop is
// light or dark (see DesktopColorScheme), now and whenever the desktop switches, for every window alike,
// open or not; `styles()` gives the style's palette, light or dark. Called once, after the application and
// its widget style are made; a later call changes nothing.
void followDesktopColorScheme(std::function<QPalette()> styles);

}  // namespace pm
