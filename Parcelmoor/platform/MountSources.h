#pragma once

#include <QString>
#include <QStringList>

namespace pm {

// Where this computer says what is mounted now and where it means disks to be mounted.
struct MountSources {
  QString mounted;     // the kernel's table of this process's mounts, in the form of /proc/self/mountinfo
  QString fstab;       // in the form of /etc/fstab
  QStringList units;   // folders of systemd's mount units ("*.mount" with "Where=")
  QStringList removableMedia;  // folders each entry of which is a mount point (udisks' /media/<user>)
};

// This computer's: /proc/self/mountinfo, /etc/fstab, the mount units the administrator and the running
// system made (/etc/systemd/system, /run/systemd/system), and the folders udisks mounts this user's
// removable disks in (/media/<user>, /run/media/<user>).
MountSources systemMountSources();

// Whether `path`, its links resolved, is at or below a mount point the system declares whose disk is not
// mounted now, and no mount nearer to it: what shows there is the bare folder on the disk beneath, which the
// disk hides again once it is mounted. False when the path does not exist or the table of mounts cannot be
// read: nothing is then known to be missing. Reads the files on every call; any thread.
bool isOnUnmountedMountPoint(const QString& path, const MountSources& sources);

}  // namespace pm
