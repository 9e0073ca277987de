#pragma once

#include <QObject>
#include <QStringView>

namespace pm {

class ColorSchemePortal;
class XSettings;

// Whether a desktop theme of this name ("Adwaita-dark", "Yaru-blue-dark", "HighContrastInverse", …) draws
// light text on dark grounds.
bool isDarkThemeName(QStringView name);

// Whether the desktop is dark now, told where the desktop publishes it, without loading its toolkit: the
// user's choice in the settings portal where a portal runs and the user made one, else the name of the
// theme the X desktop's settings manager publishes. Light where neither says.
class DesktopColorScheme final : public QObject {
  Q_OBJECT

 public:
  // Either source may be none.
  DesktopColorScheme(ColorSchemePortal* portal, XSettings* xsettings, QObject* parent = nullptr);

  bool isDark() const { return dark_; }

 Q_SIGNALS:
  void darkChanged(bool dark);

 private:
  void update();

  ColorSchemePortal* portal_;
  XSettings* xsettings_;
  bool dark_ = false;
};

}  // namespace pm
