#pragma once

#include <QString>

#include <optional>

namespace pm::dev {

// The port a state folder's service took at its first start, kept in "port" beside its database. Every link
// the service hands out names its port, so every later start on the folder listens there and nowhere else:
// the links made before reach it whenever it runs.
std::optional<quint16> lastListeningPort(const QString& stateDirectory);
// False when it could not be kept (the next start then takes the port it is told, or any free one).
bool keepListeningPort(const QString& stateDirectory, quint16 port);

}  // namespace pm::dev
