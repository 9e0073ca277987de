#include "InstallOrigin.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace pm {

namespace {

constexpr int kQueryWaitMs = 5'000;

// The standard output of `program` with `arguments`, or nothing when it cannot run, fails or is slow.
QString outputOf(const QString& program, const QStringList& arguments) {
  QProcess process;
  // The output's own words are looked for: in the untranslated messages.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(program, arguments, QIODevice::ReadOnly);
  if (!process.waitForFinished(kQueryWaitMs)) {
    process.kill();
    process.waitForFinished(kQueryWaitMs);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// A folder CMake builds in holds its cache at the top; the programs lie in folders below it.
bool insideBuildTree(const QString& programPath) {
  QDir folder = QFileInfo(programPath).absoluteDir();
  for (int depth = 0; depth < 8; ++depth) {
    if (folder.exists(QStringLiteral("CMakeCache.txt"))) return true;
    if (!folder.cdUp()) return false;
  }
  return false;
}

}  // namespace

InstallQueries systemInstallQueries() {
  return InstallQueries{
      [](const QString& path) {
        return packageInSearchOutput(outputOf(QStringLiteral("dpkg-query"), {QStringLiteral("--search"), path}));
      },
      [](const QString& package) {
        return policyListsRepository(outputOf(QStringLiteral("apt-cache"), {QStringLiteral("policy"), package}));
      },
  };
}

InstallOrigin installOriginOf(const QString& programPath, const InstallQueries& queries) {
  if (insideBuildTree(programPath)) return InstallOrigin::buildTree;
  // dpkg records the path the package placed, which a link to the program does not name.
  if (!queries.owningPackage) return InstallOrigin::other;
  QString placed = QFileInfo(programPath).canonicalFilePath();
  if (placed.isEmpty()) placed = programPath;
  QString package = queries.owningPackage(placed);
  // Where /bin is /usr/bin, a package may have recorded the path under either name.
  static const QRegularExpression merged(QStringLiteral("^/usr(/s?bin/|/lib[^/]*/)"));
  if (package.isEmpty() && merged.match(placed).hasMatch()) package = queries.owningPackage(placed.mid(4));
  if (package.isEmpty()) return InstallOrigin::other;
  return queries.fromRepository && queries.fromRepository(package) ? InstallOrigin::repositoryPackage
                                                                  : InstallOrigin::packageFile;
}

QString packageInSearchOutput(const QString& output) {
  // "package[:arch][, other]: path", one line per path; diversions read "diversion by …".
  for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (line.startsWith(QLatin1String("diversion "))) continue;
    const qsizetype colonSpace = line.indexOf(QLatin1String(": "));
    if (colonSpace <= 0) continue;
    const QString first = line.left(colonSpace).split(QLatin1Char(',')).first().trimmed();
    return first.section(QLatin1Char(':'), 0, 0);
  }
  return {};
}

bool policyListsRepository(const QString& output) {
  // In the version table each source is a line of its priority and where it comes from. An archive names
  // its address and its suite and component ("500 http://… bookworm/main amd64 Packages", a flat one
  // "500 file:/srv/repo ./ Packages"); the record of what is installed is one file name alone, and lists
  // every installed package whatever its origin.
  static const QRegularExpression archive(QStringLiteral(R"(^\s+-?\d+\s+\S+\s+\S+)"));
  bool inTable = false;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    if (line.trimmed().startsWith(QLatin1String("Version table:"))) {
      inTable = true;
      continue;
    }
    if (inTable && archive.match(line).hasMatch()) return true;
  }
  return false;
}

QString UpdateSourceText::of(InstallOrigin origin) {
  switch (origin) {
    case InstallOrigin::buildTree:
      return tr("Updates come with the next build of your clone.");
    case InstallOrigin::repositoryPackage:
      return tr("Your package manager keeps Parcelmoor up to date, together with the rest of your system.");
    case InstallOrigin::packageFile:
      return tr("Updates come with the next package you install.");
    case InstallOrigin::other:
      return tr("Updates come with the next version you install.");
  }
  return {};
}

QString UpdateSourceText::checkAnswer(InstallOrigin origin) {
  switch (origin) {
    case InstallOrigin::buildTree:
      return tr("This copy of Parcelmoor was built from a clone of its source, and nothing installs newer "
                "versions over it. To update, pull the clone and build it again.");
    case InstallOrigin::repositoryPackage:
      return tr("Parcelmoor's package comes from one of your system's repositories. Install your system's "
                "updates to get its newer versions.");
    case InstallOrigin::packageFile:
      return tr("This copy of Parcelmoor was installed from a package file, and none of your system's "
                "repositories provides it. To update, install the package of a newer version.");
    case InstallOrigin::other:
      return tr("This copy of Parcelmoor was not installed by your package manager, and nothing updates it. "
                "To update, install a newer version the way you installed this one.");
  }
  return {};
}

}  // namespace pm
