/*
 * Makes, on the first call after the application exists, the one XSettings reader and
 * GtkSettingsFile that every caller shares, each owned by the application.
 */
#include "platform/DesktopSettingsSources.h"

#include <QGuiApplication>
#include <QPointer>

#include "platform/GtkSettingsFile.h"
#include "platform/XSettings.h"

namespace pm {

XSettings* desktopXSettings() {
  static QPointer<XSettings> reader;
  // Before the application exists this returns null. The QPointer clears itself when the reader is
  // destroyed, so a later call makes a new one.
  if (!reader && qGuiApp) reader = new XSettings(qGuiApp);
  return reader;
}

GtkSettingsFile* desktopGtkSettingsFile() {
  static QPointer<GtkSettingsFile> file;
  if (!file && qGuiApp) file = new GtkSettingsFile(GtkSettingsFile::standardConfigHome(), qGuiApp);
  return file;
}

}  // namespace pm
