/*
 * Collects the messages Qt logs under the application's own categories while a LogCapture exists,
 * for tests to search. The state lives in one function-local static under a mutex, because the
 * installed message handler is a plain function with no object to reach. The constructor installs
 * record() and remembers the handler it replaced; the destructor puts that one back. record()
 * keeps every matching message, also keeps warnings, criticals and fatals in a second list, and
 * passes every message on to the previous handler.
 */
#include "LogCapture.h"

#include <QMutex>

namespace pm::test {

namespace {

struct Captured {
  QMutex mutex;
  QStringList lines;
  QStringList warnings;
  QtMessageHandler previous = nullptr;
  bool active = false;
};

Captured& captured() {
  static Captured instance;
  return instance;
}

}  // namespace

LogCapture::LogCapture() {
  Captured& state = captured();
  QMutexLocker locker(&state.mutex);
  // The state and the handler are shared by all instances, so a second capture would clobber the
  // first.
  if (state.active) qFatal("only one LogCapture at a time");
  state.active = true;
  state.lines.clear();
  state.warnings.clear();
  // Kept twice: record() forwards through the shared copy, the destructor restores the member's.
  state.previous = qInstallMessageHandler(&LogCapture::record);
  previous_ = state.previous;
}

LogCapture::~LogCapture() {
  Captured& state = captured();
  qInstallMessageHandler(previous_);
  QMutexLocker locker(&state.mutex);
  state.active = false;
}

void LogCapture::record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  Captured& state = captured();
  QtMessageHandler previous = nullptr;
  {
    QMutexLocker locker(&state.mutex);
    // Only the system's own lines: Qt's may come and go between versions.
    if (context.category && QByteArray(context.category).startsWith("com.wrenfold.Parcelmoor.")) {
      state.lines.append(message);
      if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) state.warnings.append(message);
    }
    previous = state.previous;
  }
  // Called outside the lock, so a previous handler that logs again, re-entering record(), does not
  // block on the non-recursive mutex.
  if (previous) previous(type, context, message);
}

QStringList LogCapture::lines() const {
  Captured& state = captured();
  QMutexLocker locker(&state.mutex);
  return state.lines;
}

bool LogCapture::contains(const QString& text) const { return count(text) > 0; }

// Counts lines, not occurrences: a line holding the text twice counts once. It works on the copy
// lines() returns.
int LogCapture::count(const QString& text) const {
  int found = 0;
  for (const QString& line : lines()) found += line.contains(text) ? 1 : 0;
  return found;
}

int LogCapture::warnings(const QString& text) const {
  Captured& state = captured();
  QMutexLocker locker(&state.mutex);
  int found = 0;
  for (const QString& line : std::as_const(state.warnings)) found += line.contains(text) ? 1 : 0;
  return found;
}

void LogCapture::clear() {
  Captured& state = captured();
  QMutexLocker locker(&state.mutex);
  state.lines.clear();
  state.warnings.clear();
}

}  // namespace pm::test
