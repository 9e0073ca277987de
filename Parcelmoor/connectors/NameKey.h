#pragma once

#include <QString>

namespace pm {

// What a server or a file system could take a name for: two names with the same key may be one name there.
// Servers and disks fold names in different ways: fully by case and canonically equal letters alike (ext4's
// casefold), by an upper-case table (NTFS, exFAT, ZFS), in compatibility forms (ZFS's formKC and formKD),
// dotted and dotless i by the Turkish rule or not; Windows also drops the dots and blanks that end a name,
// vfat and exFAT the dots. The key folds at least as coarsely as each of them: compatibility-normalised,
// fully case-folded with the letters that show nothing dropped, every i, dotted or dotless, of either case,
// one letter, and each piece of the path without the dots and blanks that end it. Two names that no server
// takes for one may share a key, which costs a number in a name; a key too fine would let one file replace
// another. Any thread.
QString nameKey(const QString& name);

}  // namespace pm
