#pragma once

#include <QFont>
#include <QObject>
#include <QString>

namespace pm {

class GtkSettingsFile;
class XSettings;

// The desktop's interface font, icon theme and input timings (double-click interval, cursor blink, drag
// distance), taken where the desktop publishes them for every program without loading its toolkit: its
// settings manager's settings, else GTK's settings file for the font and the icon theme, the manager's value
// winning as in GTK programs. Applied to the application now and whenever they change; a setting that goes
// gives back what Qt had when this was made. For a program that keeps Qt from taking the desktop's settings
// itself (see chooseToolkitFreeTheme).
class DesktopLook final : public QObject {
  Q_OBJECT

 public:
  // Either source may be none.
  DesktopLook(XSettings* xsettings, GtkSettingsFile* gtkSettings, QObject* parent = nullptr);

 private:
  void update();

  XSettings* xsettings_;
  GtkSettingsFile* gtkSettings_;
  const QFont startFont_;
  const QString startIconTheme_;
  const int startDoubleClickInterval_;
  const int startCursorFlashTime_;
  const int startDragDistance_;
};

// Makes the application take the desktop's look as DesktopLook reads it, from the desktop's own sources.
// Called once, after the application is made; a later call changes nothing.
void followDesktopLook();

}  // namespace pm
