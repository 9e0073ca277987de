#include "ProcessMark.h"

#include <QCoreApplication>
#include <QFile>

#include <signal.h>

#include <cerrno>
#include <optional>

namespace pm::dev::ProcessMark {

namespace {

// When `pid` started, in clock ticks since the machine started: the 22nd field of its stat line, counted
// after the command name, which may itself hold spaces and parentheses.
std::optional<QByteArray> startOf(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = stat.readAll();
  const qsizetype nameEnd = line.lastIndexOf(')');
  if (nameEnd < 0) return std::nullopt;
  const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
  // Fields 3 on follow the name.
  constexpr int kStartField = 22 - 3;
  if (fields.size() <= kStartField) return std::nullopt;
  return fields.at(kStartField);
}

bool runs(qint64 pid) {
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

QString of(qint64 pid) {
  const std::optional<QByteArray> start = startOf(pid);
  return start ? QStringLiteral("%1:%2").arg(pid).arg(QString::fromLatin1(*start)) : QString::number(pid);
}

QString own() {
  // The process's number and start do not change while it runs.
  static const QString mark = of(QCoreApplication::applicationPid());
  return mark;
}

bool namesAnotherRunningProcess(const QString& mark) {
  bool isNumber = false;
  const qint64 pid = mark.section(QLatin1Char(':'), 0, 0).toLongLong(&isNumber);
  if (!isNumber || pid <= 0 || pid == QCoreApplication::applicationPid() || !runs(pid)) return false;
  if (!mark.contains(QLatin1Char(':'))) return true;
  // The number alone may have gone to another process since.
  const std::optional<QByteArray> start = startOf(pid);
  return !start || mark.section(QLatin1Char(':'), 1) == QString::fromLatin1(*start);
}

}  // namespace pm::dev::ProcessMark
