#include "MountSources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace pm {

namespace {

// The tables write a blank, a tab, a line break and a backslash in a path as "\040", "\011", "\012", "\134".
QString unescaped(const QByteArray& field) {
  QByteArray bytes;
  bytes.reserve(field.size());
  for (qsizetype at = 0; at < field.size(); ++at) {
    const auto octal = [&](qsizetype i) { return i < field.size() && field[i] >= '0' && field[i] <= '7'; };
    if (field[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
      bytes.append(char((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 + (field[at + 3] - '0')));
      at += 3;
    } else {
      bytes.append(field[at]);
    }
  }
  return QFile::decodeName(bytes);
}

std::optional<QList<QByteArray>> lines(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll().split('\n');
}

// The fields of a table's line, split at blanks and tabs.
QList<QByteArray> fields(const QByteArray& line) { return line.simplified().split(' '); }

// The mount points in the kernel's table; nothing when it cannot be read.
std::optional<QSet<QString>> mountedPoints(const QString& table) {
  const std::optional<QList<QByteArray>> read = lines(table);
  if (!read) return std::nullopt;
  QSet<QString> points;
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the fifth field is where it is mounted.
  for (const QByteArray& line : *read) {
    const QList<QByteArray> parts = fields(line);
    if (parts.size() > 4) points.insert(unescaped(parts[4]));
  }
  return points;
}

void addFstabPoints(const QString& fstab, QStringList& points) {
  const std::optional<QList<QByteArray>> read = lines(fstab);
  if (!read) return;
  // "UUID=… /mnt/data ext4 nofail 0 2": the second field is the mount point; swap has none.
  for (const QByteArray& line : *read) {
    const QList<QByteArray> parts = fields(line);
    if (parts.size() < 2 || parts[0].startsWith('#') || !parts[1].startsWith('/')) continue;
    if (parts.size() > 2 && parts[2] == "swap") continue;
    points.append(unescaped(parts[1]));
  }
}

void addUnitPoints(const QStringList& folders, QStringList& points) {
  for (const QString& folder : folders) {
    const QDir units(folder);
    for (const QString& name : units.entryList({QStringLiteral("*.mount")}, QDir::Files)) {
      // A masked unit is a link to /dev/null and reads as empty.
      const std::optional<QList<QByteArray>> read = lines(units.filePath(name));
      if (!read) continue;
      bool inMount = false;
      for (const QByteArray& raw : *read) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) inMount = line == "[Mount]";
        if (inMount && line.startsWith("Where=")) points.append(QString::fromUtf8(line.mid(6).trimmed()));
      }
    }
  }
}

bool atOrBelow(const QString& path, const QString& point) {
  return point == QLatin1String("/") || path == point || path.startsWith(point + QLatin1Char('/'));
}

}  // namespace

MountSources systemMountSources() {
  MountSources sources{QStringLiteral("/proc/self/mountinfo"),
                       QStringLiteral("/etc/fstab"),
                       {QStringLiteral("/etc/systemd/system"), QStringLiteral("/run/systemd/system")},
                       {}};
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    const QString user = QFile::decodeName(found->pw_name);
    sources.removableMedia = {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
  }
  return sources;
}

bool isOnUnmountedMountPoint(const QString& path, const MountSources& sources) {
  const QString where = QFileInfo(path).canonicalFilePath();
  if (where.isEmpty()) return false;
  const std::optional<QSet<QString>> mounted = mountedPoints(sources.mounted);
  if (!mounted || mounted->isEmpty()) return false;
  qsizetype nearestMount = 0;
  for (const QString& point : *mounted)
    if (atOrBelow(where, point)) nearestMount = std::max(nearestMount, point.size());

  QStringList declared;
  addFstabPoints(sources.fstab, declared);
  addUnitPoints(sources.units, declared);
  for (const QString& folder : sources.removableMedia) {
    const QString media = QFileInfo(folder).canonicalFilePath();
    if (media.isEmpty() || !where.startsWith(media + QLatin1Char('/'))) continue;
    declared.append(media + QLatin1Char('/') + where.mid(media.size() + 1).section(QLatin1Char('/'), 0, 0));
  }
  for (const QString& point : declared) {
    // A mounted point is never looked at on disk: a network share whose server is gone may never answer.
    // Nor is one written on `where`'s own way, whose links are resolved already.
    const QString written = QDir::cleanPath(point);
    if (mounted->contains(written)) continue;
    const QString resolved = atOrBelow(where, written) ? written : QFileInfo(written).canonicalFilePath();
    if (resolved.isEmpty() || !atOrBelow(where, resolved) || mounted->contains(resolved)) continue;
    if (resolved.size() > nearestMount) return true;
  }
  return false;
}

}  // namespace pm
