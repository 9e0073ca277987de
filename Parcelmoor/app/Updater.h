#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/UpdaterDesktop.h"

namespace pm {

// The program's update checker. On Linux the distribution's package manager updates the program, so
// nothing is downloaded here: the updater keeps the user's automatic-check preference, and a requested
// check opens the desktop's software updater on its updates where one is installed, or else tells the user
// that the package manager keeps the program up to date.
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
  void checkNow();

  // The first known software updater that `desktop` has installed, with the full path of its program.
  static std::optional<SoftwareUpdater> findSoftwareUpdater(const UpdaterDesktop& desktop);
  // What a check says where no software updater is installed, or none could be started.
  static QString packageManagerText();

 private:
  UpdaterDesktop desktop_;
  bool automaticallyChecks_ = true;
};

}  // namespace pm
