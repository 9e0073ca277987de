#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "platform/InstallOrigin.h"

class QMessageBox;

namespace pm {

// What the update checker needs of the desktop to answer a requested check: how this copy was installed,
// where a program is installed, starting one, and a sentence shown to the user. The program's main() gives
// the desktop's own (systemUpdaterDesktop()); tests record what was asked.
struct UpdaterDesktop {
  // How the running program was installed. May run processes: called off the main thread.
  std::function<InstallOrigin()> origin;
  // The full path of the program `name` where it is installed, else an empty text.
  std::function<QString(const QString& name)> findProgram;
  // Starts `program` with `arguments`, detached from the agent. False when it could not be started.
  std::function<bool(const QString& program, const QStringList& arguments)> start;
  // Shows `text` to the user in a window of its own, above the X11 window `askingWindow` where one asked
  // (0: none).
  std::function<void(const QString& text, quintptr askingWindow)> tell;
};

// The desktop the agent runs on: its own origin, programs on the PATH, started detached, and a message
// window (updateAnswer()).
UpdaterDesktop systemUpdaterDesktop();

// The window that tells `text`: not modal, so the bar goes on taking clicks while it is open; transient for
// the X11 window `askingWindow` where one is given and the platform knows windows of other programs; with
// the desktop theme's information icon where the theme has one. Deletes itself when closed; not yet shown.
QMessageBox* updateAnswer(const QString& text, quintptr askingWindow);

}  // namespace pm
