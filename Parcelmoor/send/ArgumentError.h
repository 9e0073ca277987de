#pragma once

#include <QString>

class QTextStream;

namespace pm {

// How the agent's command line and `Parcelmoor send` word a wrong argument: one wording for a fault both
// can meet, and one short answer, since the whole usage after a typo buries the line that matters.
namespace argumentError {

// The exit status of a wrong argument.
inline constexpr int kExitCode = 2;

// "Unknown option '--bogus'.": the option as it was typed, up to an "=".
QString unknownOption(const QString& typed);
// "Missing value after '--connection'."
QString missingValue(const QString& option);
// "Unexpected value after '--help'."
QString unexpectedValue(const QString& option);

// Writes "<command>: <fault>" and "Try '<command> --help'." to `err` and returns kExitCode. `command` is
// "Parcelmoor" or "Parcelmoor send".
int report(QTextStream& err, const QString& command, const QString& fault);

}  // namespace argumentError

}  // namespace pm
