#include "AgentLaunch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include "platform/RunningProcess.h"
#include "platform/SingleInstance.h"

namespace pm {

AgentLaunch launchAgent(const QString& program, QDBusConnection connection, const QString& serviceName,
                        std::chrono::milliseconds wait, const std::function<bool()>& takenUp) {
  // Removed when the send ends; an agent that started keeps writing into it unseen, as it would write
  // nowhere otherwise.
  QTemporaryFile said(QDir::tempPath() + QStringLiteral("/parcelmoor-start-XXXXXX.log"));
  if (!said.open()) return {};
  QProcess agent;
  agent.setProgram(program);
  agent.setStandardInputFile(QProcess::nullDevice());
  agent.setStandardOutputFile(QProcess::nullDevice());
  agent.setStandardErrorFile(said.fileName());
  qint64 pid = 0;
  if (!agent.startDetached(&pid)) return {};

  // Without a session bus it runs without the name: only what it took up tells that it runs.
  if (!connection.isConnected() && !takenUp) return {AgentLaunch::Outcome::running, {}};
  // One that took it up and ended at once is told as ended, as with a bus: it may not have sent it.
  const auto runs = [&] {
    return connection.isConnected() ? SingleInstance::isRunning(connection, serviceName)
                                    : takenUp() && processRuns(pid);
  };
  const QDeadlineTimer deadline(wait);
  for (;;) {
    // Asked before whether it runs: an agent that found another one handed over to it and ended.
    if (runs()) return {AgentLaunch::Outcome::running, {}};
    if (!processRuns(pid)) {
      if (runs()) return {AgentLaunch::Outcome::running, {}};
      return {AgentLaunch::Outcome::ended, QString::fromLocal8Bit(said.readAll()).trimmed()};
    }
    if (deadline.hasExpired()) return {AgentLaunch::Outcome::slow, {}};
    QThread::msleep(25);
  }
}

}  // namespace pm
