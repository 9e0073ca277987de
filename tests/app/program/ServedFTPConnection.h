#pragma once

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "connectors/FTPCredentials.h"
#include "core/UploaderConfig.h"
#include "platform/Keychain.h"
#include "support/FTPServerPeer.h"

namespace pm::test {

// The files named `name` below `folder`, with their contents.
inline QList<QByteArray> filesNamed(const QString& folder, const QString& name) {
  QList<QByteArray> found;
  QDirIterator files(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    found.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
  }
  return found;
}

// An FTP server on a folder of the test's own, and a connection "Server" to it whose login is in the
// keychain the agent reads, until the test ends.
class ServedFTPConnection {
 public:
  explicit ServedFTPConnection(Keychain& keychain) : keychain_(keychain) {
    EXPECT_EQ(server_.failure(), QString());
    config.name = QStringLiteral("Server");
    config.endpoint = QStringLiteral("127.0.0.1");
    config.port = server_.port();
    config.ftpSecurity = FTPSecurity::plain;
    const FTPCredentials login{server_.options().user, server_.options().password};
    EXPECT_TRUE(FTPCredentials::save(keychain_, login, config.id));
  }
  ~ServedFTPConnection() { FTPCredentials::save(keychain_, std::nullopt, config.id); }
  ServedFTPConnection(const ServedFTPConnection&) = delete;
  ServedFTPConnection& operator=(const ServedFTPConnection&) = delete;

  // What the server holds.
  QString folder() const { return served_.path(); }

  UploaderConfig config{UploaderConfig::Kind::ftp};

 private:
  Keychain& keychain_;
  QTemporaryDir served_;
  const FTPServerPeer server_{{served_.path()}};
};

}  // namespace pm::test
