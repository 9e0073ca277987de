/*
 * Reads a process's resident sizes from /proc/<pid>/status, where they are given in kB, and
 * returns them in MiB; -1 means the file could not be opened or the field is absent.
 */
#include "ResidentMemory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace pm::bench {

namespace {

// The size of `field` ("VmRSS:") in /proc/<pid>/status, in MiB.
double statusMiB(qint64 pid, const QByteArray& field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // A line "VmRSS:    20480 kB" gives 20480 / 1024 = 20 MiB.
    if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
  }
  return -1;
}

}  // namespace

double residentMiB(qint64 pid) {
  return statusMiB(pid, "VmRSS:");
}

double peakResidentMiB(qint64 pid) {
  return statusMiB(pid, "VmHWM:");
}

}  // namespace pm::bench
