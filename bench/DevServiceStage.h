#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

#include "support/DevServiceProcess.h"

namespace pm::bench {

// The size of each file the agent benchmarks send.
constexpr qint64 kFileBytes = 1024;

// A development service in `folder` with a signed-in account; its session token also in the (private)
// keyring when `keepTokenInKeyring`, as the agent finds it after a sign-in.
struct DevServiceStage {
  QString stateDirectory;
  QString token;
  std::unique_ptr<pm::test::DevServiceProcess> service;

  DevServiceStage(const QString& folder, bool keepTokenInKeyring);
};

// `count` distinct files of kFileBytes + `extraBytes` in `folder`, named by number only, so a hundred
// thousand of them fit one command line; their names.
QStringList writeFiles(const QString& folder, int count, qint64 extraBytes);

// Counts the files the service holds whole: it keeps each upload of a part under
// parts/<bucket>/<file>/part-<n>-<its own name>, written aside and renamed into place, so a part file that
// exists is stored.
class StoredFiles {
 public:
  explicit StoredFiles(const QString& stateDirectory);
  qsizetype count();

 private:
  QString parts_;
  QSet<QString> held_;
};

// Polls until the service of `stateDirectory` holds `files` files; false when it did not within `timeout`
// or `stillRunning` says the sender ended.
bool waitUntilStored(const QString& stateDirectory, qsizetype files, std::chrono::milliseconds timeout,
                     const std::function<bool()>& stillRunning);

}  // namespace pm::bench
