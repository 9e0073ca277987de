#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace pm {

// What the update checker needs of the desktop to answer a requested check: where a program is installed,
// starting one, and a sentence shown to the user. The program's main() gives the desktop's own
// (systemUpdaterDesktop()); tests record what was asked.
struct UpdaterDesktop {
  // The full path of the program `name` where it is installed, else an empty text.
  std::function<QString(const QString& name)> findProgram;
  // Starts `program` with `arguments`, detached from the agent. False when it could not be started.
  std::function<bool(const QString& program, const QStringList& arguments)> start;
  // Shows `text` to the user in a window of its own.
  std::function<void(const QString& text)> tell;
};

// The desktop the agent runs on: programs on the PATH, started detached, and a small message window.
UpdaterDesktop systemUpdaterDesktop();

}  // namespace pm
