#include "ProcessMark.h"

#include <QCoreApplication>

#include <optional>

#include "platform/RunningProcess.h"

namespace pm::ProcessMark {

namespace {

std::optional<qint64> markedNumber(const QString& mark) {
  bool isNumber = false;
  const qint64 pid = mark.section(QLatin1Char(':'), 0, 0).toLongLong(&isNumber);
  return isNumber && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

}  // namespace

QString of(qint64 pid) {
  const std::optional<qint64> start = processStartTicks(pid);
  return start ? QStringLiteral("%1:%2").arg(pid).arg(*start) : QString::number(pid);
}

QString own() {
  // The process's number and start do not change while it runs.
  static const QString mark = of(QCoreApplication::applicationPid());
  return mark;
}

bool names(const QString& mark, qint64 pid) {
  if (markedNumber(mark) != pid) return false;
  if (!mark.contains(QLatin1Char(':'))) return true;
  // The number alone may have gone to another process since.
  const std::optional<qint64> start = processStartTicks(pid);
  return !start || mark.section(QLatin1Char(':'), 1) == QString::number(*start);
}

bool namesAnotherRunningProcess(const QString& mark) {
  const std::optional<qint64> pid = markedNumber(mark);
  return pid && *pid != QCoreApplication::applicationPid() && processRuns(*pid) && names(mark, *pid);
}

}  // namespace pm::ProcessMark
