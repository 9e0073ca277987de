#pragma once

#include <QString>

#include <optional>

namespace pm {

// Which file a name holds, as far as the file system tells: the file itself (device and inode) and its size
// and time of last change at the moment it was looked at. A file put in its place, or written to since, no
// longer has the same identity, so code that deletes by name can prove first that the name still holds the
// file it made: a sync client may put another computer's file there at any time.
struct FileIdentity {
  quint64 device = 0;
  quint64 inode = 0;
  qint64 size = 0;
  qint64 modifiedSeconds = 0;
  qint64 modifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
  // The same file, whatever happened to its contents.
  bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }

  // What `path` names itself (a link is not followed); nothing when nothing does.
  static std::optional<FileIdentity> ofPath(const QString& path);
  // The open file `descriptor`; nothing when it is not open.
  static std::optional<FileIdentity> ofDescriptor(int descriptor);
};

}  // namespace pm
