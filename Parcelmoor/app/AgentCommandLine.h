#pragma once

#include <QStringList>

#include <optional>

class QTextStream;

namespace pm {

// The agent's own command line, read before anything starts: `Parcelmoor [LINK...]`, where the links are
// the parcelmoor:// URLs the desktop hands over. --help prints the usage of the agent and of `send` to
// `out`, --version the program's version line (programVersionLine()); an option the agent does not know,
// or an argument that is no parcelmoor:// link (a mistyped command, a file name), prints its one line and
// where the usage is to `err` (argumentError::report). The options every Qt program takes (-session from a session manager restoring a
// login, -platform, -display, ...) are let through for the application object to take. Returns the exit
// code when the process has nothing left to do (0 after --help or --version, 2 after a wrong option),
// nothing when the agent goes on. `arguments` are the command line without the program name.
std::optional<int> handleAgentCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace pm
