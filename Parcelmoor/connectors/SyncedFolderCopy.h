#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>

#include "connectors/FileIdentity.h"
#include "platform/MountSources.h"

namespace pm {

// Copies one file into the synced folder without ever replacing anything there: the copy is created
// exclusively, and when a file of the planned name appeared in the meantime (from another computer, or
// another bucket of the same second) the next numbered name is taken instead. Runs on a worker thread.
struct SyncedFolderCopy {
  static constexpr qint64 kStep = 4'194'304;  // bytes per step: the copy checks for a stop and reports per step

  QString source;
  QString target;      // the planned name
  QString unnumbered;  // the name the planned one was numbered from, which a fallback counts on from
  qint64 size = 0;  // as planned; progress is reported only when it is at least 1
  QSet<QString> taken;  // the name keys of the names given to other units, which a fallback name must avoid
  std::function<void(double)> progress;  // called on the worker thread, once per step
  const std::atomic_bool* stop = nullptr;
  // The synced folder's root, looked at before anything is made (empty: not looked at), and where its
  // presence is read.
  QString root = {};
  MountSources mounts = systemMountSources();

  // The copy made: where, and the identity it had when it was done.
  struct Made {
    QString path;
    FileIdentity identity;
  };

  // Returns the copy made. Throws UploadError: `fileUnreadable` when the source cannot be read,
  // `rejected` with ICloudUploader::switchedOffText() when the root is not there (ICloudUploader::rootIsThere),
  // `rejected` when the folder cannot be written, `transport` with the system's text when a folder cannot
  // be made or a write fails, `cancelled` when `stop` was set or the worker pools close (the program
  // quits). A failed or cancelled copy leaves no file, and removes nothing but the file it made.
  Made run() const;
};

}  // namespace pm
