/*
 * Words command-line argument faults through Qt's translation under the ArgumentError context, and
 * writes a fault followed by a pointer to --help.
 */
#include "ArgumentError.h"

#include <QCoreApplication>
#include <QTextStream>

namespace pm::argumentError {

namespace {

QString argumentText(const char* text) {
  return QCoreApplication::translate("ArgumentError", text);
}

}  // namespace

// Only the text before the first "=" is echoed, so "--bogus=1" is reported as '--bogus'.
QString unknownOption(const QString& typed) {
  return argumentText("Unknown option '%1'.").arg(typed.section(QLatin1Char('='), 0, 0));
}

QString missingValue(const QString& option) {
  return argumentText("Missing value after '%1'.").arg(option);
}

QString unexpectedValue(const QString& option) {
  return argumentText("Unexpected value after '%1'.").arg(option);
}

int report(QTextStream& err, const QString& command, const QString& fault) {
  err << command << ": " << fault << '\n'
      << argumentText("Try '%1 --help'.").arg(command) << '\n'
      << Qt::flush;
  return kExitCode;
}

}  // namespace pm::argumentError
