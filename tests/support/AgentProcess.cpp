/*
 * Runs the agent program under test as a child process inside a private folder tree, with an
 * environment that points its data, config and temporary folders, preferences suite and service
 * URL into that tree. The constructor builds the folders and the environment, the setters adjust
 * that environment before start() launches the agent, and launch() runs a separate one-off agent
 * and collects its output. Readiness is judged by the agent's bus name being owned, asked of the
 * private desktop session when one is given. stop() ends the child and any detached agents, found
 * in /proc by this instance's suite marker, then waits for the bus name to be let go.
 */
#include "AgentProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <csignal>
#include <stdexcept>

#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/SingleInstance.h"
#include "support/PrivateDesktopSession.h"

namespace pm::test {

namespace {

// Gives an empty string when the file cannot be opened, so a missing log or launch counter reads
// as empty instead of failing.
QString readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// The suite name is a new UUID for each instance, which is what lets detachedAgents() tell this
// instance's agents from any other's. Throws std::runtime_error when the folders or the script
// cannot be made.
AgentProcess::AgentProcess(const QString& root, const QUrl& service, const PrivateDesktopSession* session)
    : session_(session),
      root_(QDir::cleanPath(root)),
      suite_(QStringLiteral("agent-") + QUuid::createUuid().toString(QUuid::Id128)),
      environment_(QProcessEnvironment::systemEnvironment()) {
  const QString data = root_ + QLatin1String("/data");
  const QString config = root_ + QLatin1String("/config");
  const QString temporary = root_ + QLatin1String("/tmp");
  // The layout Paths::standard() derives from these variables in the agent.
  paths_ = Paths{data + QLatin1Char('/') + QLatin1String(names::kSuiteName),
                 data + QLatin1String("/Parcelmoor"), config + QLatin1String("/parcelmoor"), temporary};
  for (const QString& folder : {data, config, temporary}) {
    if (!ensurePrivateDirectory(folder)) throw std::runtime_error("cannot make the agent's folders");
  }

  // A shell script that appends one "launched" line to settings-launches each time it runs;
  // settingsProgramLaunches() counts those lines. Its permissions are owner read and execute only.
  const QString settingsProgram = root_ + QLatin1String("/settings-program");
  QFile script(settingsProgram);
  if (!script.open(QIODevice::WriteOnly) ||
      script.write("#!/bin/sh\necho launched >> '" + (root_ + QLatin1String("/settings-launches")).toUtf8() +
                   "'\n") < 0 ||
      !script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner))
    throw std::runtime_error("cannot write the stand-in settings program");

  // Offscreen lets the agent run with no display; showOnDisplay() switches it to xcb.
  environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment_.insert(QStringLiteral("XDG_DATA_HOME"), data);
  environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  environment_.insert(QStringLiteral("TMPDIR"), temporary);
  environment_.insert(QStringLiteral("PARCELMOOR_TEST_SUITE"), suite_);
  environment_.insert(QStringLiteral("PARCELMOOR_API"), service.toString());
  environment_.insert(QStringLiteral("PARCELMOOR_SETTINGS_PROGRAM"), settingsProgram);
  // Turns on every logging category under the agent's prefix; logAsForAUser() removes the rule
  // again.
  environment_.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.wrenfold.Parcelmoor.*=true"));
  // The synced folder's root is the default one under the agent's own data folder.
  environment_.remove(QStringLiteral("PARCELMOOR_UBIQUITY_ROOT"));
  ubiquityRoot_ = data + QLatin1String("/parcelmoor/drive");
  if (session_) session_->addTo(environment_);
  process_.setProcessEnvironment(environment_);
  // Standard error is appended to agent.log, so one log gathers the output of every start of this
  // instance; standard output is dropped.
  process_.setStandardErrorFile(logFile(), QIODevice::Append);
  process_.setStandardOutputFile(QProcess::nullDevice());
}

// Stopping here keeps no agent, child or detached, alive after the object is gone.
AgentProcess::~AgentProcess() {
  stop();
}

// Each setter only changes the environment used by the next start(), so it is re-applied to the
// process after every change.
void AgentProcess::showOnDisplay(double scale) {
  environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment_.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
  process_.setProcessEnvironment(environment_);
}

void AgentProcess::useService(const QUrl& service) {
  environment_.insert(QStringLiteral("PARCELMOOR_API"), service.toString());
  process_.setProcessEnvironment(environment_);
}

void AgentProcess::useDesktopTheme(const QString& gtkTheme) {
  environment_.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("gtk3"));
  environment_.insert(QStringLiteral("GTK_THEME"), gtkTheme);
  process_.setProcessEnvironment(environment_);
}

void AgentProcess::logAsForAUser() {
  environment_.remove(QStringLiteral("QT_LOGGING_RULES"));
  process_.setProcessEnvironment(environment_);
}

void AgentProcess::followDesktopSettings(const QStringList& desktop) {
  // As a user starts it, with no theme chosen: the agent chooses how to follow the desktop.
  environment_.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
  environment_.remove(QStringLiteral("GTK_THEME"));
  for (const char* name :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
    environment_.remove(QString::fromLatin1(name));
  // Each entry splits at its first '=': "A=b=c" sets A to "b=c", and an entry with no '=' sets its
  // name to an empty value.
  for (const QString& assignment : desktop)
    environment_.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
  process_.setProcessEnvironment(environment_);
}

// Throws std::runtime_error if the program has not started within 10 seconds.
void AgentProcess::start(const QStringList& arguments) {
  // A profiler to run the agent under, for finding where its time or memory goes ("heaptrack -o FILE"):
  // the agent is then that program's child, which stop() ends as it ends detached agents.
  const QStringList wrapper =
      qEnvironmentVariable("PM_TEST_AGENT_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
  wrapped_ = !wrapper.isEmpty();
  // With PM_TEST_AGENT_WRAPPER="heaptrack -o FILE" the started program is heaptrack, with
  // arguments -o, FILE, the agent's path and then the given arguments.
  if (!wrapped_)
    process_.start(QStringLiteral(PM_AGENT_PROGRAM), arguments);
  else
    process_.start(wrapper.first(), wrapper.mid(1) << QStringLiteral(PM_AGENT_PROGRAM) << arguments);
  if (!process_.waitForStarted(10'000)) throw std::runtime_error("the agent did not start");
}

// Polls every 2 ms, giving up early when the process is gone or the timeout has passed. The last
// check gives false for an agent that took the name and then exited.
bool AgentProcess::waitUntilServing(std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!isServing()) {
    if (!isRunning() || timer.elapsed() > timeout.count()) return false;
    QThread::msleep(2);
  }
  return isRunning();
}

// Order: detached agents, then up to 120 s for a wrapper to finish, then SIGTERM with 5 s to exit,
// then SIGKILL with 5 s more, then up to 5 s for the bus name to be let go.
void AgentProcess::stop() {
  stopDetachedAgents();
  // A wrapping profiler ends by itself once the agent has, after writing what it found.
  if (wrapped_) process_.waitForFinished(120'000);
  if (!isRunning()) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
  // The bus lets the name go a moment after the process is gone; the next agent must not meet it.
  QElapsedTimer timer;
  timer.start();
  while (isServing() && timer.elapsed() < 5000) QThread::msleep(2);
}

// Searches the text of /proc/<pid>/maps for the given bytes; a process whose maps cannot be read
// counts as not having the library.
bool AgentProcess::hasMapped(const QByteArray& library) const {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(processId()));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

QList<qint64> AgentProcess::detachedAgents() const {
  // Every process's environment is read, as a detached agent has no parent of ours to find it by; the
  // suite's name is this environment's alone.
  const QByteArray marker = "PARCELMOOR_TEST_SUITE=" + suite_.toUtf8();
  const QString program = QFileInfo(QStringLiteral(PM_AGENT_PROGRAM)).canonicalFilePath();
  QList<qint64> found;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    // Our own child is skipped; only agents outside it are gathered here.
    if (!numeric || pid == process_.processId()) continue;
    const QString proc = QLatin1String("/proc/") + entry;
    // Comparing canonical executable paths keeps other programs that inherited the same
    // environment out of the list.
    if (QFileInfo(proc + QLatin1String("/exe")).canonicalFilePath() != program) continue;
    QFile environ(proc + QLatin1String("/environ"));
    if (!environ.open(QIODevice::ReadOnly)) continue;
    // The environment is split at NUL bytes and matched by whole entry, so a suite name that
    // merely begins with ours does not match.
    if (environ.readAll().split('\0').contains(marker)) found.append(pid);
  }
  return found;
}

// One timer bounds every phase: SIGTERM to all, up to 5 s; SIGKILL to survivors, until 10 s in
// all; then, only while our own child is not running and so not holding the name, until 15 s in
// all for the name to be let go.
void AgentProcess::stopDetachedAgents() {
  const QList<qint64> agents = detachedAgents();
  if (agents.isEmpty()) return;
  for (const qint64 pid : agents) ::kill(pid_t(pid), SIGTERM);
  QElapsedTimer timer;
  timer.start();
  while (!detachedAgents().isEmpty() && timer.elapsed() < 5000) QThread::msleep(5);
  for (const qint64 pid : detachedAgents()) ::kill(pid_t(pid), SIGKILL);
  while (!detachedAgents().isEmpty() && timer.elapsed() < 10000) QThread::msleep(5);
  // As after stop(): the next agent must not meet the name the ended one held.
  while (!isRunning() && isServing() && timer.elapsed() < 15000) QThread::msleep(2);
}

// Gives nullopt when the agent is still running at the timeout or exited abnormally, for example
// by a signal; otherwise its exit code.
std::optional<int> AgentProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!process_.waitForFinished(int(timeout.count())) && isRunning()) return std::nullopt;
  if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
  return process_.exitCode();
}

AgentProcess::Finished AgentProcess::launch(const QStringList& arguments, bool withoutDisplay,
                                            std::chrono::milliseconds timeout,
                                            const QString& workingDirectory) const {
  // A copy, so a one-off launch never changes the environment of the main agent.
  QProcessEnvironment environment = environment_;
  if (withoutDisplay) {
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      environment.remove(QString::fromLatin1(variable));
  }
  QProcess launched;
  launched.setProcessEnvironment(environment);
  if (!workingDirectory.isEmpty()) launched.setWorkingDirectory(workingDirectory);
  launched.start(QStringLiteral(PM_AGENT_PROGRAM), arguments);
  // The caller's own bus connection stays served meanwhile: the launch may call on it.
  QElapsedTimer timer;
  timer.start();
  // Waits in 5 ms slices and processes events between them, until the program finishes or the
  // timeout passes.
  while (!launched.waitForFinished(5) && launched.state() != QProcess::NotRunning &&
         timer.elapsed() < timeout.count())
    QCoreApplication::processEvents();
  Finished finished;
  // A program still running at the timeout is killed, and one that ended abnormally keeps the exit
  // code that Finished starts with; output is read in either case.
  if (launched.state() != QProcess::NotRunning) {
    launched.kill();
    launched.waitForFinished(5000);
  } else if (launched.exitStatus() == QProcess::NormalExit) {
    finished.exitCode = launched.exitCode();
  }
  finished.output = QString::fromUtf8(launched.readAllStandardOutput());
  finished.errors = QString::fromUtf8(launched.readAllStandardError());
  return finished;
}

QString AgentProcess::logFile() const {
  return root_ + QLatin1String("/agent.log");
}

// Detached agents' standard error is read through /proc/<pid>/fd/2, which still reaches a log file
// that has already been deleted.
QString AgentProcess::log() const {
  QString text = readAll(logFile());
  // An agent that a send started writes into a file the send removed when it ended: still open here.
  for (const qint64 pid : detachedAgents())
    text += QStringLiteral("\n--- agent %1, started by a send ---\n").arg(pid) +
            readAll(QStringLiteral("/proc/%1/fd/2").arg(pid));
  return text;
}

// Reads the same suite file the agent uses, found from the paths and this instance's suite name.
QVariant AgentProcess::preference(const QString& key) const {
  return FileSharedDefaults(paths_.suiteFile(suite_)).object(key);
}

int AgentProcess::settingsProgramLaunches() const {
  return int(readAll(root_ + QLatin1String("/settings-launches")).count(QLatin1String("launched")));
}

// Throws std::runtime_error when the suite file cannot be written.
void AgentProcess::setPreference(const QString& key, const QVariant& value) const {
  if (!FileSharedDefaults(paths_.suiteFile(suite_)).set(key, value))
    throw std::runtime_error("cannot write the agent's preferences suite");
}

// With a private session the session is asked; otherwise the name is looked up on the test's own
// session bus.
bool AgentProcess::isServing() const {
  return session_ ? session_->agentIsServing() : nameIsOwned();
}

bool AgentProcess::nameIsOwned() {
  return SingleInstance::isRunning(QDBusConnection::sessionBus());
}

}  // namespace pm::test
