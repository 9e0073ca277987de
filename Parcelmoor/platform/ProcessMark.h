#pragma once

#include <QString>

namespace pm {

// Names a running process beyond its number, which the system hands to another process once it ends: the
// number and the moment it started in clock ticks since the machine started, "<pid>:<start>". Unlike a
// wall-clock time, neither changes when the clock is set. A mark read from a record tells whether the
// process that wrote it still runs.
namespace ProcessMark {

// This process's mark.
QString own();
// The mark of the running process `pid`; only its number when its start cannot be read.
QString of(qint64 pid);
// Whether `mark` names the process that has the number `pid` now. A mark of its number alone (an earlier
// build's), or one whose start cannot be compared, is taken for that process when the numbers agree.
bool names(const QString& mark, qint64 pid);
// Whether `mark` names a process that still runs, other than this one.
bool namesAnotherRunningProcess(const QString& mark);

}  // namespace ProcessMark

}  // namespace pm
