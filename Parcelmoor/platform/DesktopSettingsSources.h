#pragma once

namespace pm {

class GtkSettingsFile;
class XSettings;

// The application's one reader of each place the desktop publishes its settings for every program: its
// settings manager over X (XSETTINGS) and GTK's own settings file. Made on first use, owned by the
// application, and shared by whatever follows them (the light or dark choice, the interface's look), so the
// property is read and the file watched once however many follow them. Call after the application is made.
XSettings* desktopXSettings();
GtkSettingsFile* desktopGtkSettingsFile();

}  // namespace pm
