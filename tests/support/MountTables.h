#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "platform/MountSources.h"

namespace pm::test {

// A computer's tables of mounts, written to files of a test's own: the mounts there are now, the mount
// points /etc/fstab and systemd's units declare, and udisks' folders. Nothing is mounted for real: a folder
// the tables call mounted stands for a disk, one they declare and do not call mounted for the bare folder a
// mount point leaves on the disk beneath. At first only "/" is mounted and nothing is declared.
class MountTables {
 public:
  MountTables();

  MountSources sources() const;

  void declare(const QString& point);      // a line of fstab
  void declareUnit(const QString& point);  // a systemd mount unit
  void addRemovableMedia(const QString& folder);
  void mount(const QString& point);
  void unmount(const QString& point);

 private:
  void write() const;

  QTemporaryDir files_;
  QStringList mounted_{QStringLiteral("/")};
  QStringList declared_;
  QStringList units_;
  QStringList removableMedia_;
};

}  // namespace pm::test
