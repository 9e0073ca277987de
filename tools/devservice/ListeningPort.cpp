/*
 * Keeps the port a state folder's service listens on as one decimal line in the folder's "port"
 * file, read back on each start.
 */
#include "ListeningPort.h"

#include <QFile>
#include <QSaveFile>

namespace pm::dev {

namespace {

QString portFile(const QString& stateDirectory) {
  return stateDirectory + QLatin1String("/port");
}

}  // namespace

std::optional<quint16> lastListeningPort(const QString& stateDirectory) {
  QFile file(portFile(stateDirectory));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  bool ok = false;
  const quint16 port = file.readAll().trimmed().toUShort(&ok);
  // An unreadable file, text that is not a number in 0..65535, or 0 itself all read as no port
  // kept. The trim lets the trailing newline written below pass.
  if (!ok || port == 0) return std::nullopt;
  return port;
}

bool keepListeningPort(const QString& stateDirectory, quint16 port) {
  // The file is rewritten only when the kept port differs. QSaveFile replaces it only on commit,
  // so a failed open or short write leaves the old file whole.
  if (lastListeningPort(stateDirectory) == port) return true;
  QSaveFile file(portFile(stateDirectory));
  const QByteArray text = QByteArray::number(port) + '\n';
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

}  // namespace pm::dev
