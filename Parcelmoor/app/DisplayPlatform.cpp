/*
 * Picks the Qt platform plugin from the environment: a set QT_QPA_PLATFORM is left alone, a set
 * DISPLAY selects xcb, and otherwise no platform is chosen and a message explains why, worded for
 * a Wayland session without X11 or for no display at all.
 */
#include "DisplayPlatform.h"

namespace pm {

DisplayChoice chooseDisplayPlatform(const QProcessEnvironment& environment) {
  // A non-empty QT_QPA_PLATFORM returns the default choice, so Qt reads the variable itself.
  if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) return {};
  if (!environment.value(QStringLiteral("DISPLAY")).isEmpty())
    return {QByteArrayLiteral("xcb"), std::nullopt};
  // WAYLAND_DISPLAY only picks the wording of the message; it never selects a platform.
  const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
  return {std::nullopt,
          wayland
              ? QStringLiteral("Parcelmoor needs an X11 display, and this Wayland session offers none: "
                               "install or enable XWayland, then start Parcelmoor again.")
              : QStringLiteral("Parcelmoor needs a graphical display and found none (DISPLAY is not set). "
                               "Start it from a desktop session; on a machine without one, "
                               "\"xvfb-run -a Parcelmoor\" gives it a virtual display.")};
}

}  // namespace pm
