#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace pm {

// What GTK's own settings file says of the desktop's look: the theme's name, whether programs take its
// dark variant, the font (a Pango font description, "Cantarell 11") and the icon theme's name.
struct GtkThemeSettings {
  std::optional<QString> themeName;
  bool prefersDark = false;
  std::optional<QString> fontName;
  std::optional<QString> iconThemeName;

  bool operator==(const GtkThemeSettings&) const = default;
};

// The theme settings of a GTK settings file's bytes (a key file, whose "Settings" group holds
// "gtk-theme-name", "gtk-application-prefer-dark-theme", "gtk-font-name" and "gtk-icon-theme-name"), read
// as GTK reads them.
GtkThemeSettings gtkThemeSettings(const QByteArray& contents);

// GTK's settings file in the user's configuration folder (gtk-3.0/settings.ini), as it is now and as it
// changes. Where no settings manager runs (a bare window manager) this file is where the user's theme is
// set, by hand or with a theme chooser, and GTK programs read it; reading it needs no GTK. A file or folder
// made later (the configuration folder itself too), replaced or removed is followed, and so is the file a
// settings.ini symlink points to, also where it is written only after the link.
class GtkSettingsFile final : public QObject {
  Q_OBJECT

 public:
  // `configHome` is the folder that holds gtk-3.0: the user's configuration folder.
  explicit GtkSettingsFile(QString configHome, QObject* parent = nullptr);

  // The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
  static QString standardConfigHome();

  const GtkThemeSettings& settings() const { return settings_; }

 Q_SIGNALS:
  void changed();

 private:
  void watch();
  void read();

  QString folder_;
  QString file_;
  QString configHome_;
  QFileSystemWatcher* watcher_;
  // A theme chooser writes the file in several steps (a new file, a rename): it is read once they are done.
  QTimer* settle_;
  GtkThemeSettings settings_;
};

}  // namespace pm
