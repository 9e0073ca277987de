#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

namespace pm {

// How this copy of Parcelmoor came onto the computer, which decides where its newer versions come from.
enum class InstallOrigin {
  buildTree,          // built in a clone of the source (a CMake build folder holds the program)
  repositoryPackage,  // a package that one of the system's package repositories provides
  packageFile,        // a package installed from a file: no repository of the system provides it
  other,              // not the package manager's (installed with cmake --install, or copied)
};

// What the package manager says about a program, as the origin asks it. Each may run a process.
struct InstallQueries {
  // The package that installed `path`; empty when none did.
  std::function<QString(const QString& path)> owningPackage;
  // Whether one of the system's repositories provides `package`.
  std::function<bool(const QString& package)> fromRepository;
};

// The queries of this system: dpkg-query and apt-cache, each given a few seconds. Where they are
// missing or fail, no package owns the program.
InstallQueries systemInstallQueries();

// The origin of the program at `programPath`. Asks `queries` only for a program outside a build folder;
// they run processes, so call this off the main thread.
InstallOrigin installOriginOf(const QString& programPath, const InstallQueries& queries);

// The package named by "dpkg-query --search" output ("parcelmoor: /usr/bin/Parcelmoor"); empty for none.
QString packageInSearchOutput(const QString& output);
// Whether "apt-cache policy" output lists a source other than the record of installed packages.
bool policyListsRepository(const QString& output);

// What is true of updates for a copy of `origin`, for people.
class UpdateSourceText {
  Q_DECLARE_TR_FUNCTIONS(UpdateSourceText)

 public:
  // One sentence: where newer versions come from.
  static QString of(InstallOrigin origin);
  // The answer to a requested update check: what to do to update, without repeating of().
  static QString checkAnswer(InstallOrigin origin);
};

}  // namespace pm
