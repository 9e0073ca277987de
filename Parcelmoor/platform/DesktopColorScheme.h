#pragma once

#include <QObject>
#include <QStringView>

namespace pm {

class ColorSchemePortal;
class GtkSettingsFile;
class XSettings;

// Whether a desktop theme of this name ("Adwaita-dark", "Yaru-blue-dark", "HighContrastInverse", …) draws
// light text on dark grounds.
bool isDarkThemeName(QStringView name);

// Whether the desktop is dark now, told where the desktop publishes it, without loading its toolkit: the
// user's choice in the settings portal where a portal runs and the user made one, else the theme the X
// desktop's settings manager publishes, else the one GTK's settings file names; a theme whose dark variant
// that file asks for is dark, as GTK programs show it. Light where none says.
class DesktopColorScheme final : public QObject {
  Q_OBJECT

 public:
  // Any source may be none.
  DesktopColorScheme(ColorSchemePortal* portal, XSettings* xsettings, GtkSettingsFile* gtkSettings,
                     QObject* parent = nullptr);

  bool isDark() const { return dark_; }

 Q_SIGNALS:
  void darkChanged(bool dark);

 private:
  void update();

  ColorSchemePortal* portal_;
  XSettings* xsettings_;
  GtkSettingsFile* gtkSettings_;
  bool dark_ = false;
};

}  // namespace pm
