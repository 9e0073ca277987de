/*
 * Keeps lists of mounted points, fstab points and unit points, and rewrites all three tables into
 * a temporary folder of its own after each change to them; sources() hands the code under test
 * those paths and the removable-media folders. Each table is written whole every time, so a reader
 * sees the lists as they stand after the latest call.
 */
#include "MountTables.h"

#include <QDir>
#include <QFile>

namespace pm::test {

namespace {

// As the tables write a path: a blank is "\040".
QByteArray tablePath(const QString& path) { return QFile::encodeName(path).replace(' ', "\\040"); }

// A failed open or a short write ends the run through qFatal, so a test never reads a half-written
// table.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    qFatal("could not write %s", qUtf8Printable(path));
}

}  // namespace

MountTables::MountTables() {
  QDir(files_.path()).mkdir(QStringLiteral("units"));
  write();
}

MountSources MountTables::sources() const {
  return MountSources{files_.filePath(QStringLiteral("mountinfo")), files_.filePath(QStringLiteral("fstab")),
                      {files_.filePath(QStringLiteral("units"))}, removableMedia_};
}

void MountTables::declare(const QString& point) {
  declared_.append(point);
  write();
}

void MountTables::declareUnit(const QString& point) {
  units_.append(point);
  write();
}

// Writes nothing: the folders reach the code only through sources(), which copies the list as it
// stands at that call.
void MountTables::addRemovableMedia(const QString& folder) { removableMedia_.append(folder); }

void MountTables::mount(const QString& point) {
  mounted_.append(point);
  write();
}

void MountTables::unmount(const QString& point) {
  mounted_.removeAll(point);
  write();
}

void MountTables::write() const {
  QByteArray mountinfo;
  int id = 20;
  for (const QString& point : mounted_) {
    // One mountinfo line per mounted point, with ids counting up from 20: "/" alone gives "20 1
    // 8:20 / / rw,relatime shared:1 - ext4 /dev/sda20 rw", where the fifth field is the mount
    // point.
    mountinfo += QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " / " + tablePath(point) +
                 " rw,relatime shared:1 - ext4 /dev/sda" + QByteArray::number(id) + " rw\n";
    ++id;
  }
  writeFile(files_.filePath(QStringLiteral("mountinfo")), mountinfo);

  QByteArray fstab = "# <file system> <mount point> <type> <options> <dump> <pass>\n"
                     "UUID=0a1b / ext4 errors=remount-ro 0 1\n"
                     "UUID=2c3d none swap sw 0 0\n";
  for (const QString& point : declared_) fstab += "UUID=4e5f\t" + tablePath(point) + "\text4\tnofail\t0\t2\n";
  writeFile(files_.filePath(QStringLiteral("fstab")), fstab);

  const QDir units(files_.filePath(QStringLiteral("units")));
  for (qsizetype i = 0; i < units_.size(); ++i)
    writeFile(units.filePath(QStringLiteral("disk%1.mount").arg(i)),
              "[Unit]\nDescription=A disk\n\n[Mount]\nWhat=/dev/sdb1\nWhere=" + units_[i].toUtf8() +
                  "\nType=ext4\n\n[Install]\nWantedBy=multi-user.target\n");
}

}  // namespace pm::test
