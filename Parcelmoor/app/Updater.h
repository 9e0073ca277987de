#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/UpdaterDesktop.h"

namespace pm {

// The program's update checker. Nothing is downloaded here: newer versions come the way this copy came
// (a build of the clone, a package file, a repository). The updater keeps the user's automatic-check
// preference, and a requested check opens the desktop's software updater on its updates where a
// repository provides the program, or else says what to do to update this copy.
class Updater {
  Q_DECLARE_TR_FUNCTIONS(Updater)

 public:
  // A software updater of a desktop, opened on its list of updates.
  struct SoftwareUpdater {
    QString program;
    QStringList arguments;
  };

  // Started at creation, checking automatically until told otherwise.
  explicit Updater(UpdaterDesktop desktop);

  bool automaticallyChecks() const { return automaticallyChecks_; }
  void setAutomaticallyChecks(bool enabled);
  // Answers on the desktop once the origin is known; `askingWindow` is the X11 window that asked (0: none).
  void checkNow(quintptr askingWindow = 0);

  // The first known software updater that `desktop` has installed, with the full path of its program.
  static std::optional<SoftwareUpdater> findSoftwareUpdater(const UpdaterDesktop& desktop);

 private:
  UpdaterDesktop desktop_;
  bool automaticallyChecks_ = true;
};

}  // namespace pm
