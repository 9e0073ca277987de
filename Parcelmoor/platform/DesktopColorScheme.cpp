#include "platform/DesktopColorScheme.h"

#include <QString>

#include "platform/ColorSchemePortal.h"
#include "platform/GtkSettingsFile.h"
#include "platform/XSettings.h"

namespace pm {

bool isDarkThemeName(QStringView name) {
  const QString theme = name.trimmed().toString().toLower();
  // The common form ("Adwaita-dark", "Arc-Dark-solid"), and GTK's own for a theme's dark variant
  // ("Adwaita:dark").
  // "-darkest" is the darkest of a family's variants ("Flat-Remix-GTK-Blue-Darkest"); "-darker" is not a
  // dark theme but a light one with dark title bars ("Arc-Darker", "Mint-Y-Darker").
  for (const char* mark : {"-dark", "_dark", ":dark", "-darkest"}) {
    const QLatin1StringView suffix(mark);
    if (theme.endsWith(suffix) || theme.contains(suffix + QLatin1Char('-'))) return true;
  }
  // Every Nordic variant is dark ("Nordic-darker", "Nordic-bluish-accent") but its light one.
  if (theme == QLatin1StringView("nordic") || (theme.startsWith(QLatin1StringView("nordic-")) &&
                                               !theme.startsWith(QLatin1StringView("nordic-polar"))))
    return true;
  // Dark themes whose names do not say so.
  for (const char* dark :
       {"highcontrastinverse", "dracula", "ant-dracula", "equilux", "adapta-nokto", "adapta-nokto-eta",
        "numix-darkblue", "vimix-dark", "sweet", "juno", "plata-noir", "blackmate"}) {
    if (theme == QLatin1StringView(dark)) return true;
  }
  return false;
}

DesktopColorScheme::DesktopColorScheme(ColorSchemePortal* portal, XSettings* xsettings,
                                       GtkSettingsFile* gtkSettings, QObject* parent)
    : QObject(parent), portal_(portal), xsettings_(xsettings), gtkSettings_(gtkSettings) {
  if (portal_) connect(portal_, &ColorSchemePortal::changed, this, &DesktopColorScheme::update);
  if (xsettings_) connect(xsettings_, &XSettings::changed, this, &DesktopColorScheme::update);
  if (gtkSettings_) connect(gtkSettings_, &GtkSettingsFile::changed, this, &DesktopColorScheme::update);
  update();
}

void DesktopColorScheme::update() {
  bool dark = false;
  if (const std::optional<bool> chosen = portal_ ? portal_->prefersDark() : std::nullopt) {
    dark = *chosen;
  } else {
    // As GTK programs choose: the settings manager's theme over the file's, and the file's wish for a
    // theme's dark variant over either's light one.
    const GtkThemeSettings file = gtkSettings_ ? gtkSettings_->settings() : GtkThemeSettings();
    std::optional<QString> theme = file.themeName;
    if (const std::optional<QByteArray> published =
            xsettings_ ? xsettings_->text(QByteArrayLiteral("Net/ThemeName")) : std::nullopt)
      theme = QString::fromUtf8(*published);
    dark = file.prefersDark || (theme && isDarkThemeName(*theme));
  }
  if (dark == dark_) return;
  dark_ = dark;
  Q_EMIT darkChanged(dark_);
}

}  // namespace pm
