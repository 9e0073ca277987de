/*
 * Tests how installOriginOf classifies a program's path. An InstallQueries pair of callbacks
 * stands in for the package manager: the first maps a path to the package that owns it, and the
 * second says whether that package comes from a repository. A program under a build folder with a
 * CMakeCache.txt is judged without calling either callback. Otherwise the two answers choose among
 * other, packageFile and repositoryPackage. The text parsers packageInSearchOutput and
 * policyListsRepository are checked on their own, using sample outputs.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "platform/InstallOrigin.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

TEST(InstallOrigin, AProgramInABuildFolderIsABuildOfTheCloneWithoutAskingThePackageManager) {
  test::TempRoot root;
  // The cache file sits in clone/build, a folder above the program, and it is what makes this a
  // build tree here; its content is not checked.
  root.write(QStringLiteral("clone/build/CMakeCache.txt"), "CMAKE_BUILD_TYPE:STRING=Release\n");
  const QString program = root.write(QStringLiteral("clone/build/Parcelmoor/Parcelmoor"), "");
  int asked = 0;
  // Both callbacks count each call and would report a repository package, so any query would show
  // up in asked and also change the result.
  const InstallQueries queries{[&](const QString&) { return ++asked, QStringLiteral("parcelmoor"); },
                               [&](const QString&) { return ++asked, true; }};
  EXPECT_EQ(installOriginOf(program, queries), InstallOrigin::buildTree);
  EXPECT_EQ(asked, 0);
}

TEST(InstallOrigin, AnInstalledProgramIsJudgedByItsPackageAndWhereThatComesFrom) {
  test::TempRoot root;
  const QString program = root.write(QStringLiteral("usr/bin/Parcelmoor"), "");
  // Each row fixes what the two callbacks answer and the origin expected from that pair.
  const struct {
    const char* name;
    QString package;
    bool fromRepository;
    InstallOrigin origin;
  } rows[] = {
      {"no package", QString(), true, InstallOrigin::other},
      {"a package file", QStringLiteral("parcelmoor"), false, InstallOrigin::packageFile},
      {"a repository's package", QStringLiteral("parcelmoor"), true, InstallOrigin::repositoryPackage},
  };
  for (const auto& row : rows) {
    QString askedAbout;
    // The first callback records the path it was given. The second answers true only for the row's
    // own package, so a repository is never reported for a package the first callback did not
    // name.
    const InstallQueries queries{[&](const QString& path) {
                                   askedAbout = path;
                                   return row.package;
                                 },
                                 [&](const QString& package) { return package == row.package && row.fromRepository; }};
    EXPECT_EQ(installOriginOf(program, queries), row.origin) << row.name;
    // The path queried must be the program's path exactly as passed in.
    EXPECT_EQ(askedAbout, program) << row.name;
  }
}

// With /bin the same folder as /usr/bin, a package that placed its program under /bin is still found.
TEST(InstallOrigin, APackageThatRecordedTheMergedFolderStillOwnsTheProgram) {
  // Collects every path queried, in order.
  QStringList asked;
  const InstallQueries queries{[&](const QString& path) {
                                 asked.append(path);
                                 // Only the /bin spelling has an owner, so finding the package
                                 // depends on a second query being made after the first returns an
                                 // empty name.
                                 return path == QStringLiteral("/bin/Parcelmoor") ? QStringLiteral("parcelmoor")
                                                                                  : QString();
                               },
                               [](const QString&) { return false; }};
  EXPECT_EQ(installOriginOf(QStringLiteral("/usr/bin/Parcelmoor"), queries), InstallOrigin::packageFile);
  // The order shows that /usr/bin is asked first and /bin only after it has no owner.
  EXPECT_EQ(asked, (QStringList{QStringLiteral("/usr/bin/Parcelmoor"), QStringLiteral("/bin/Parcelmoor")}));
}

TEST(InstallOrigin, ReadsThePackageManagersOwnWords) {
  // In each expectation the name is cut at its first colon, so an architecture qualifier such as
  // amd64 is dropped.
  EXPECT_EQ(packageInSearchOutput(QStringLiteral("parcelmoor: /usr/bin/Parcelmoor\n")), QStringLiteral("parcelmoor"));
  EXPECT_EQ(packageInSearchOutput(QStringLiteral("parcelmoor:amd64: /usr/bin/Parcelmoor\n")),
            QStringLiteral("parcelmoor"));
  // A diversion line yields nothing, and from a comma-separated list of owners only the first is
  // taken.
  EXPECT_EQ(packageInSearchOutput(QStringLiteral("diversion by x from: /usr/bin/Parcelmoor\nparcelmoor, other: "
                                                 "/usr/bin/Parcelmoor\n")),
            QStringLiteral("parcelmoor"));
  // Empty output gives an empty name, the same value the no package row uses.
  EXPECT_EQ(packageInSearchOutput(QString()), QString());

  // The only source in the version table is the dpkg status file, which means the package was
  // installed from a file.
  const QString fromFile = QStringLiteral(
      "parcelmoor:\n  Installed: 1.0-1\n  Candidate: 1.0-1\n  Version table:\n *** 1.0-1 100\n"
      "        100 /var/lib/dpkg/status\n");
  // Adds an http source for a newer version, so the package is available from a repository.
  const QString fromRepository = QStringLiteral(
      "parcelmoor:\n  Installed: 1.0-1\n  Candidate: 1.1-1\n  Version table:\n     1.1-1 500\n"
      "        500 http://deb.example.org/debian bookworm/main amd64 Packages\n *** 1.0-1 100\n"
      "        100 /var/lib/dpkg/status\n");
  EXPECT_FALSE(policyListsRepository(fromFile));
  EXPECT_TRUE(policyListsRepository(fromRepository));
  EXPECT_FALSE(policyListsRepository(QString()));
  // A file: URL source also counts as a repository; only the status file on its own does not.
  EXPECT_TRUE(policyListsRepository(QStringLiteral(
      "parcelmoor:\n  Installed: 1.0-1\n  Candidate: 1.0-1\n  Version table:\n *** 1.0-1 500\n"
      "        500 file:/srv/repo ./ Packages\n        100 /var/lib/dpkg/status\n")));
}

}  // namespace
}  // namespace pm
