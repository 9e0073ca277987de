/*
 * Checks isOnUnmountedMountPoint, which resolves a path and uses the tables in MountSources to
 * decide whether it lies on a declared mount point whose disk is not mounted. Each case builds
 * real folders and links inside a temporary folder through Place. test::MountTables records the
 * fstab entries, systemd mount units, udisks folders and mounted entries, and sources() names
 * those tables. Further tests check that an unreadable mounted table counts nothing as unmounted,
 * and that systemMountSources points at this computer's own tables.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/MountSources.h"
#include "support/MountTables.h"

namespace pm {
namespace {

// Folders in a temporary folder of their own, and tables of mounts that say which of them are disks.
struct Place {
  // The temporary folder as the kernel names it, whatever links lead to it.
  QString at(const QString& relative) const {
    // canonicalFilePath resolves any link in the temporary folder's own path, so table entries and
    // the paths the code resolves compare equal.
    return QFileInfo(folder.path()).canonicalFilePath() + QLatin1Char('/') + relative;
  }
  // A failed ASSERT here returns only from this function, and the calling test goes on.
  void makeFolder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(at(relative))); }

  // The folder is deleted with its Place, so each row starts empty.
  QTemporaryDir folder;
  test::MountTables tables;
};

// What the tables say about the folder a path resolves to: only the bare folder of a declared mount point
// whose disk is away, or a folder below it, is on one. Paths are relative to a temporary folder.
TEST(MountSourcesTest, OnlyTheBareFolderOfAnUnmountedDiskIsOnAnUnmountedMountPoint) {
  // Most layouts come in pairs, one without and one with a mounted entry, so each pair shows what
  // mounting changes; the empty default members let rows leave out tables they do not use.
  const struct Row {
    const char* why;
    QStringList folders;
    QList<std::pair<QString, QString>> links{};  // a link, and the folder it leads to
    QStringList fstab{};
    QStringList units{};           // the places of systemd mount units
    QStringList removableMedia{};  // udisks' folders
    QStringList mounted{};
    QString path;
    // The result expected from isOnUnmountedMountPoint for this row.
    bool unmounted;
  } table[] = {
      {.why = "a plain folder", .folders = {"drive"}, .path = "drive", .unmounted = false},
      {.why = "a folder on a mounted disk",
       .folders = {"disk/Sync"},
       .fstab = {"disk"},
       .mounted = {"disk"},
       .path = "disk/Sync",
       .unmounted = false},
      {.why = "a link to a sync client's folder on a mounted disk",
       .folders = {"disk/Nextcloud"},
       .links = {{"drive", "disk/Nextcloud"}},
       .fstab = {"disk"},
       .mounted = {"disk"},
       .path = "drive",
       .unmounted = false},
      {.why = "the bare folder of an unmounted disk",
       .folders = {"disk"},
       .fstab = {"disk"},
       .path = "disk",
       .unmounted = true},
      {.why = "a folder below it", .folders = {"disk/Sync"}, .fstab = {"disk"}, .path = "disk/Sync", .unmounted = true},
      {.why = "a link to a folder below it",
       .folders = {"disk/Sync"},
       .links = {{"drive", "disk/Sync"}},
       .fstab = {"disk"},
       .path = "drive",
       .unmounted = true},
      {.why = "a mount point with a blank in its name",
       .folders = {"my disk/Sync"},
       .fstab = {"my disk"},
       .path = "my disk/Sync",
       .unmounted = true},
      {.why = "the same, mounted",
       .folders = {"my disk/Sync"},
       .fstab = {"my disk"},
       .mounted = {"my disk"},
       .path = "my disk/Sync",
       .unmounted = false},
      {.why = "a mount point written through a link",
       .folders = {"disk/Sync"},
       .links = {{"disk link", "disk"}},
       .fstab = {"disk link"},
       .path = "disk/Sync",
       .unmounted = true},
      {.why = "the same, mounted where the link leads",
       .folders = {"disk/Sync"},
       .links = {{"disk link", "disk"}},
       .fstab = {"disk link"},
       .mounted = {"disk"},
       .path = "disk/Sync",
       .unmounted = false},
      {.why = "a disk mounted inside an unmounted one's folder",
       .folders = {"disk/inner/Sync"},
       .fstab = {"disk"},
       .mounted = {"disk/inner"},
       .path = "disk/inner/Sync",
       .unmounted = false},
      {.why = "an unmounted disk inside a mounted one",
       .folders = {"disk/inner/Sync"},
       .fstab = {"disk/inner"},
       .mounted = {"disk"},
       .path = "disk/inner/Sync",
       .unmounted = true},
      {.why = "a folder beside an unmounted disk",
       .folders = {"disk", "disk2/Sync"},
       .fstab = {"disk"},
       .path = "disk2/Sync",
       .unmounted = false},
      {.why = "a systemd mount unit's unmounted disk",
       .folders = {"nas/Sync"},
       .units = {"nas"},
       .path = "nas/Sync",
       .unmounted = true},
      {.why = "the same, mounted",
       .folders = {"nas/Sync"},
       .units = {"nas"},
       .mounted = {"nas"},
       .path = "nas/Sync",
       .unmounted = false},
      {.why = "a folder left in udisks' folder by a disk taken away",
       .folders = {"media/ada/USB STICK/Sync"},
       .removableMedia = {"media/ada"},
       .path = "media/ada/USB STICK/Sync",
       .unmounted = true},
      {.why = "the same, mounted",
       .folders = {"media/ada/USB STICK/Sync"},
       .removableMedia = {"media/ada"},
       .mounted = {"media/ada/USB STICK"},
       .path = "media/ada/USB STICK/Sync",
       .unmounted = false},
      {.why = "udisks' own folder",
       .folders = {"media/ada"},
       .removableMedia = {"media/ada"},
       .path = "media/ada",
       .unmounted = false},
      {.why = "a path that is not there", .folders = {"disk"}, .fstab = {"disk"}, .path = "disk/Sync", .unmounted = false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.why);
    // A new Place per row keeps one row's folders and tables from affecting another.
    Place place;
    for (const QString& folder : row.folders) place.makeFolder(folder);
    // QFile::link takes the target first and the link second, and must succeed for the row to mean
    // anything.
    for (const auto& [link, target] : row.links) ASSERT_TRUE(QFile::link(place.at(target), place.at(link)));
    // Every table entry is an absolute path inside the temporary folder, as the kernel would name
    // it.
    for (const QString& point : row.fstab) place.tables.declare(place.at(point));
    for (const QString& point : row.units) place.tables.declareUnit(place.at(point));
    for (const QString& folder : row.removableMedia) place.tables.addRemovableMedia(place.at(folder));
    for (const QString& point : row.mounted) place.tables.mount(place.at(point));
    // The last row's path does not exist, and it must count as not unmounted.
    EXPECT_EQ(isOnUnmountedMountPoint(place.at(row.path), place.tables.sources()), row.unmounted);
  }
}

// Without the kernel's table nothing is known to be unmounted, and a plain folder stays usable.
TEST(MountSourcesTest, AnUnreadableTableOfMountsCountsNothingAsUnmounted) {
  Place place;
  place.makeFolder(QStringLiteral("disk/Sync"));
  place.tables.declare(place.at(QStringLiteral("disk")));
  MountSources sources = place.tables.sources();
  // Establishes that with every table readable the folder does count as unmounted.
  ASSERT_TRUE(isOnUnmountedMountPoint(place.at(QStringLiteral("disk/Sync")), sources));
  // The mounted table now names a file that is never created.
  sources.mounted = place.at(QStringLiteral("no such table"));
  EXPECT_FALSE(isOnUnmountedMountPoint(place.at(QStringLiteral("disk/Sync")), sources));
}

TEST(MountSourcesTest, TheSystemsSourcesAreThisComputersTables) {
  const MountSources sources = systemMountSources();
  EXPECT_EQ(sources.mounted, QStringLiteral("/proc/self/mountinfo"));
  EXPECT_EQ(sources.fstab, QStringLiteral("/etc/fstab"));
  EXPECT_EQ(sources.units, (QStringList{QStringLiteral("/etc/systemd/system"), QStringLiteral("/run/systemd/system")}));
  // Only the start of each udisks folder is checked; the rest of the path is left unchecked.
  ASSERT_EQ(sources.removableMedia.size(), 2);
  EXPECT_TRUE(sources.removableMedia[0].startsWith(QStringLiteral("/media/")));
  EXPECT_TRUE(sources.removableMedia[1].startsWith(QStringLiteral("/run/media/")));
}

}  // namespace
}  // namespace pm
