#pragma once

#include <QString>

namespace pm::dev {

// Names a running process beyond its number, which the system hands to another process once it ends: the
// number and the moment it started, "<pid>:<start>". A mark read from a record tells whether the process
// that wrote it still runs.
namespace ProcessMark {

// This process's mark.
QString own();
// The mark of the running process `pid`; only its number when its start cannot be read.
QString of(qint64 pid);
// Whether `mark` names a process that still runs, other than this one. A mark of its number alone (an
// earlier build's) is taken for running while any process has that number.
bool namesAnotherRunningProcess(const QString& mark);

}  // namespace ProcessMark

}  // namespace pm::dev
