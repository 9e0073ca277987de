#include "RunningProcess.h"

#include <QFile>
#include <QList>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace pm {

namespace {

// The fields of the process's stat line that follow its command name (the third field on), which may
// itself hold spaces and parentheses.
std::optional<QList<QByteArray>> statFields(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.readAll();
  const qsizetype nameEnd = line.lastIndexOf(')');
  if (nameEnd < 0) return std::nullopt;
  return line.mid(nameEnd + 1).simplified().split(' ');
}

}  // namespace

bool processRuns(qint64 pid) {
  if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) return false;
  const std::optional<QList<QByteArray>> fields = statFields(pid);
  return !fields || fields->value(0) != "Z";
}

std::optional<qint64> processStartTicks(qint64 pid) {
  const std::optional<QList<QByteArray>> fields = statFields(pid);
  constexpr int kStartField = 22 - 3;  // the 22nd field
  if (!fields || fields->size() <= kStartField) return std::nullopt;
  bool ok = false;
  const qint64 ticks = fields->at(kStartField).toLongLong(&ok);
  return ok ? std::optional<qint64>(ticks) : std::nullopt;
}

std::optional<QDateTime> processStartedAt(qint64 pid) {
  const std::optional<qint64> ticks = processStartTicks(pid);
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  QFile uptime(QStringLiteral("/proc/uptime"));
  if (!ticks || perSecond <= 0 || !uptime.open(QIODevice::ReadOnly)) return std::nullopt;
  // The machine's start in whole seconds ("btime") would blur a start by up to a second; the time since,
  // read now, places it as finely as the ticks do.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  bool ok = false;
  const double up = uptime.readAll().split(' ').value(0).toDouble(&ok);
  if (!ok) return std::nullopt;
  const double ago = up - double(*ticks) / double(perSecond);
  return now.addMSecs(-qint64(ago * 1000.0));
}

}  // namespace pm
