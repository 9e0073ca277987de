/*
 * Starts the FTP server script as a child process with arguments built from the options, learns
 * its port from the first line the script prints, and stops the process when the object is
 * destroyed. The constructor never throws. Any startup problem is left in failure_ with port_
 * still 0, so a test checks failure() before it uses port(). The commands log lives in
 * recording_'s temporary folder: the server writes it and commands() reads it back.
 */
#include "FTPServerPeer.h"

#include <QFile>
#include <QRegularExpression>

namespace pm::test {

namespace {

// Each wait while starting gets this full time again, so a slow start can take several multiples
// of it in all.
constexpr int kStartMilliseconds = 20'000;
// Used twice when stopping: once for the polite terminate, and once more after a kill.
constexpr int kStopMilliseconds = 5'000;

QString serverScript() { return QStringLiteral(PARCELMOOR_SOURCE_DIR "/tests/peers/ftp-server.py"); }

// The server's name for a folding; empty for none.
QString foldingArgument(FTPServerPeer::Options::Folding folding) {
  using Folding = FTPServerPeer::Options::Folding;
  switch (folding) {
    case Folding::none:
      return {};
    case Folding::full:
      return QStringLiteral("full");
    case Folding::upper:
      return QStringLiteral("upper");
    case Folding::windows:
      return QStringLiteral("windows");
  }
  // Every enumerator returns inside the switch, so this is reached only by a value outside the
  // enum.
  return {};
}

}  // namespace

FTPServerPeer::FTPServerPeer(Options options) : options_(std::move(options)) {
  QStringList arguments{serverScript(), QStringLiteral("--root"), options_.root, QStringLiteral("--user"),
                        options_.user, QStringLiteral("--password"), options_.password};
  // The key file is passed whenever a certificate is, without its own emptiness check.
  if (!options_.certificateFile.isEmpty())
    arguments << QStringLiteral("--cert") << options_.certificateFile << QStringLiteral("--key") << options_.keyFile;
  if (options_.readLimit > 0) arguments << QStringLiteral("--read-limit") << QString::number(options_.readLimit);
  if (!options_.permissions.isEmpty()) arguments << QStringLiteral("--perm") << options_.permissions;
  // The path is passed even before the file exists; commands() treats a file it cannot open as no
  // commands.
  if (options_.recordCommands)
    arguments << QStringLiteral("--commands") << recording_.filePath(QStringLiteral("commands"));
  if (const QString folding = foldingArgument(options_.folding); !folding.isEmpty())
    arguments << QStringLiteral("--fold-case") << folding;
  // Standard output stays a separate channel that can be read, because the listening line is read
  // from it below.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  // The server's request log goes nowhere: a test that fails prints what the uploader saw.
  process_.setStandardErrorFile(QProcess::nullDevice());
  // Debian's interpreter, where python3-pyftpdlib is installed, whatever else is first on the PATH.
  process_.start(QStringLiteral("/usr/bin/python3"), arguments);
  if (!process_.waitForStarted(kStartMilliseconds)) {
    failure_ = QStringLiteral("python3 could not be started: ") + process_.errorString();
    return;
  }
  // Loops until a whole line is buffered, so a line that arrives in pieces just waits again; a
  // timeout on any single wait ends the start.
  while (!process_.canReadLine()) {
    if (!process_.waitForReadyRead(kStartMilliseconds)) {
      failure_ = QStringLiteral("the FTP server did not start (is python3-pyftpdlib installed? scripts/setup "
                                "installs it)");
      return;
    }
  }
  static const QRegularExpression listening(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)"));
  const QRegularExpressionMatch match = listening.match(QString::fromUtf8(process_.readLine()));
  if (!match.hasMatch()) {
    failure_ = QStringLiteral("the FTP server answered something unexpected");
    return;
  }
  port_ = match.captured(1).toInt();
}

// Rereads the whole log on each call, so it shows what the server has written so far; empty lines
// are dropped.
QStringList FTPServerPeer::commands() const {
  QFile log(recording_.filePath(QStringLiteral("commands")));
  if (!log.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A peer whose process never started, or has already exited, returns here at once.
FTPServerPeer::~FTPServerPeer() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(kStopMilliseconds)) process_.kill();
  // Waits once more after the kill, so the process has ended before the object goes away.
  process_.waitForFinished(kStopMilliseconds);
}

}  // namespace pm::test
