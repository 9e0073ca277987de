#pragma once

#include <QString>

#include <optional>

namespace pm::dev {

// The port a state folder's service last listened on, kept in "port" beside its database. Every link the
// service hands out names its port, so a service started again on the folder asks for that one first: the
// links made before go on working as long as no other program has taken it meanwhile.
std::optional<quint16> lastListeningPort(const QString& stateDirectory);
// False when it could not be kept (the next start then takes the port it is told, or any free one).
bool keepListeningPort(const QString& stateDirectory, quint16 port);

}  // namespace pm::dev
