/*
 * Makes a private working folder for one run of uploads and keeps it until the object is
 * destroyed. A per-user folder inside the temporary root is created owner-only, or accepted when
 * it already is; a run folder with a unique name is then made inside it. The run folder is opened
 * and held under an exclusive lock for the object's life. Every failure throws
 * UploadError::transport with a translated message, and the destructor deletes the run folder with
 * its contents before closing the lock.
 */
#include "UploadWorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/UploadError.h"

namespace pm {

namespace {

QString workingFolderText(const char* text) {
  return QCoreApplication::translate("UploadWorkingFolder", text);
}

UploadError folderFailure(const QString& path, int cause) {
  return UploadError::transport(
      workingFolderText("The folder for upload working files (%1) could not be made: %2.")
          .arg(path, qt_error_string(cause)));
}

// Takes away whatever of the owner's stands at `path`: a folder with its contents (links in it are
// removed, never followed), or a link or file itself.
bool removeEntry(const QString& path) {
  struct stat status {};
  // A missing entry counts as removed, so a folder that vanished between checks is not an error;
  // any other lstat failure reports false.
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return errno == ENOENT;
  // lstat does not follow a link, so a link to a folder is removed as a file here and its target
  // is left alone.
  if (S_ISDIR(status.st_mode)) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

}  // namespace

QString UploadWorkingFolder::userFolder(const QString& temporaryRoot, uid_t owner) {
  return QDir(temporaryRoot).filePath(QStringLiteral("parcelmoor-%1").arg(owner));
}

bool UploadWorkingFolder::isPrivateFolder(const QString& path, uid_t owner) {
  struct stat status {};
  // lstat makes a link to a folder fail the test; every group and other permission bit must be
  // clear, so a mode of 0700 passes and 0750 does not.
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == owner && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

UploadWorkingFolder::UploadWorkingFolder(const QString& temporaryRoot, uid_t owner) {
  const QString user = userFolder(temporaryRoot, owner);
  const QByteArray userPath = QFile::encodeName(user);
  // The loop runs at most twice: one removal of a foreign entry is tried, then mkdir is retried.
  for (int attempt = 0;; ++attempt) {
    if (::mkdir(userPath.constData(), 0700) == 0) break;
    const int cause = errno;
    // Any cause other than EEXIST, such as a missing root or no permission, is thrown at once.
    if (cause != EEXIST) throw folderFailure(user, cause);
    if (isPrivateFolder(user, owner)) break;
    struct stat status {};
    if (::lstat(userPath.constData(), &status) == 0 && status.st_uid != owner)
      throw UploadError::transport(
          workingFolderText("The folder for upload working files (%1) belongs to another user.").arg(user));
    // A second collision, or a failed removal, throws with EEXIST as its cause.
    if (attempt > 0 || !removeEntry(user)) throw folderFailure(user, EEXIST);
  }

  QByteArray run = QFile::encodeName(QDir(user).filePath(QStringLiteral("run-XXXXXX")));
  // mkdtemp rewrites the trailing XXXXXX in place, which is why `run` is a writable copy and
  // `path_` is decoded from it afterwards.
  if (!::mkdtemp(run.data())) throw folderFailure(user, errno);
  path_ = QFile::decodeName(run);
  // O_NOFOLLOW makes the open fail when the run path itself is a link.
  lock_ = ::open(run.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before close and removeRecursively can overwrite it.
    const int cause = errno;
    if (lock_ >= 0) ::close(lock_);
    QDir(path_).removeRecursively();
    throw folderFailure(path_, cause);
  }
}

UploadWorkingFolder::~UploadWorkingFolder() {
  QDir(path_).removeRecursively();
  ::close(lock_);
}

}  // namespace pm
