#pragma once

#include <QDateTime>

#include <optional>

namespace pm {

// Whether a process has the number `pid` and has not ended: one that ended and waits for its parent to
// collect it runs no more. A process of another user counts.
bool processRuns(qint64 pid);

// When the running process `pid` started, in clock ticks since the machine started, as the system keeps
// it. Together with the number it names the process beyond its number, which goes to another process once
// it ends. Nothing when no process has the number or its record cannot be read.
std::optional<qint64> processStartTicks(qint64 pid);

// When the running process `pid` started, on the wall clock, to within a clock tick or two.
std::optional<QDateTime> processStartedAt(qint64 pid);

}  // namespace pm
