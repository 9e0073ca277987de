#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <functional>

namespace pm {

// An agent started for a send when none runs, followed until it owns the agent's bus name, so the send
// can tell whether anybody will take its batch.
struct AgentLaunch {
  enum class Outcome {
    running,     // it owns the name (or handed over to another agent that does)
    ended,       // it ended first; `said` holds what it wrote on its error channel
    notStarted,  // the program could not be run at all
    slow,        // it still runs but owns no name after the wait
  };
  Outcome outcome = Outcome::notStarted;
  QString said;
};

// Starts `program` detached: it outlives the send, and the terminal or pipe that ran the send may be gone
// by the time it writes, so it gets none of the send's channels. Its error channel goes to a file until it
// owns its name, then nowhere anyone looks. Without a session bus it runs without the name, and it is
// taken to run unless `takenUp` is given: then it runs once that holds, and ended when it ends first.
AgentLaunch launchAgent(const QString& program, QDBusConnection connection, const QString& serviceName,
                        std::chrono::milliseconds wait, const std::function<bool()>& takenUp = nullptr);

}  // namespace pm
