#include "ImplicitTLSServerPeer.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace pm::test {

namespace {

// Serves both as the wait for the process to launch and as the whole budget of the readiness poll.
constexpr int kTlsStartMilliseconds = 10'000;
constexpr int kTlsStopMilliseconds = 5'000;
constexpr int kAttempts = 5;

// Empty when neither location holds an executable; the constructor reads that as not installed.
QString vsftpd() {
  for (const QString& path : {QStringLiteral("/usr/sbin/vsftpd"), QStringLiteral("/sbin/vsftpd")})
    if (QFileInfo(path).isExecutable()) return path;
  return {};
}

// vsftpd takes its port from its configuration: borrow a free one from the system.
int freePort() {
  // The probe closes when the function returns, freeing the port, which is why another program can
  // take it before vsftpd binds it.
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

}  // namespace

ImplicitTLSServerPeer::ImplicitTLSServerPeer(const QString& root, const QString& certificateFile,
                                             const QString& keyFile) {
  if (vsftpd().isEmpty()) {
    failure_ = QStringLiteral("vsftpd is not installed (scripts/setup installs it)");
    return;
  }
  if (!work_.isValid()) {
    failure_ = QStringLiteral("no temporary folder for vsftpd");
    return;
  }
  // Another program may take the borrowed port before vsftpd binds it; try a few.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Cleared so that success leaves no stale reason; after the fifth failure the last attempt's
    // reason remains.
    failure_.clear();
    if (start(root, certificateFile, keyFile, freePort())) return;
  }
}

bool ImplicitTLSServerPeer::start(const QString& root, const QString& certificateFile, const QString& keyFile,
                                  int port) {
  // Truncate, so a retry overwrites the previous attempt's configuration.
  QFile config(work_.filePath(QStringLiteral("vsftpd.conf")));
  if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    failure_ = QStringLiteral("could not write vsftpd.conf");
    return false;
  }
  // arg(port) fills %1 first; the four-argument arg() then fills the lowest markers left, %2 to
  // %5, with root, certificate, key and the work folder. background=NO keeps vsftpd in the
  // foreground, so the QProcess follows the server itself.
  const QString text = QStringLiteral(
                           "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                           // No privileges needed, and none dropped: the test's own user serves.
                           "run_as_launching_user=YES\nseccomp_sandbox=NO\n"
                           "anonymous_enable=YES\nno_anon_password=YES\nanon_root=%2\nlocal_enable=NO\n"
                           "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                           "anon_other_write_enable=YES\nanon_umask=022\n"
                           "ssl_enable=YES\nimplicit_ssl=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                           "force_anon_data_ssl=YES\nrequire_ssl_reuse=NO\nstrict_ssl_read_eof=NO\n"
                           "rsa_cert_file=%3\nrsa_private_key_file=%4\n"
                           "pasv_enable=YES\npasv_address=127.0.0.1\nsecure_chroot_dir=%5\n"
                           "xferlog_enable=NO\nsyslog_enable=NO\n")
                           .arg(port)
                           .arg(root, certificateFile, keyFile, work_.path());
  config.write(text.toUtf8());
  config.close();

  // Merged, so the failure text read below holds both of vsftpd's output streams.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(vsftpd(), {config.fileName()});
  if (!process_.waitForStarted(kTlsStartMilliseconds)) {
    failure_ = QStringLiteral("vsftpd could not be started: ") + process_.errorString();
    return false;
  }
  // It says nothing when ready: wait until the port takes connections (or vsftpd gives up).
  for (int waited = 0; waited < kTlsStartMilliseconds; waited += 50) {
    // vsftpd exiting, as when the port is already taken, ends the poll at once instead of waiting
    // out the budget.
    if (process_.state() == QProcess::NotRunning) break;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (socket.waitForConnected(200)) {
      // The probe only checks that the port listens; no TLS handshake is attempted.
      socket.abort();
      port_ = port;
      return true;
    }
    QThread::msleep(50);
  }
  failure_ = QStringLiteral("vsftpd did not start: ") + QString::fromLocal8Bit(process_.readAll());
  // Killed and reaped so that the next attempt can start process_ again.
  process_.kill();
  process_.waitForFinished(kTlsStopMilliseconds);
  return false;
}

ImplicitTLSServerPeer::~ImplicitTLSServerPeer() {
  // Nothing runs when every attempt failed, since each failed attempt after launch kills its
  // process.
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(kTlsStopMilliseconds)) process_.kill();
  // Reaps the process after a kill; after a clean exit it returns at once.
  process_.waitForFinished(kTlsStopMilliseconds);
}

}  // namespace pm::test
