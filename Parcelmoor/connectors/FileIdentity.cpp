/*
 * Reads which file a name or an open descriptor holds from its stat data; both lookups fill the
 * same fields through identityOf and give nothing when the system call fails.
 */
#include "FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

namespace pm {

namespace {

FileIdentity identityOf(const struct stat& status) {
  return FileIdentity{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                      qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<FileIdentity> FileIdentity::ofPath(const QString& path) {
  struct stat status {};
  // lstat reports a symbolic link itself, not its target, so a link put in place of a file never
  // matches that file's identity.
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
  return identityOf(status);
}

std::optional<FileIdentity> FileIdentity::ofDescriptor(int descriptor) {
  struct stat status {};
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return std::nullopt;
  return identityOf(status);
}

}  // namespace pm
