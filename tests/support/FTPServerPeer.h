#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pm::test {

// pyftpdlib (Debian's python3-pyftpdlib, run by tests/peers/ftp-server.py) on 127.0.0.1 at a port of the
// system's choosing, serving one user whose home is `root`, for the lifetime of the object.
class FTPServerPeer {
 public:
  struct Options {
    QString root;
    QString user = QStringLiteral("parcel");
    QString password = QStringLiteral("moor-secret");
    // Explicit TLS, required on control and data connections, with this certificate and key.
    QString certificateFile{};
    QString keyFile{};
    // The server reads uploads at most this many bytes per second; 0 for no limit.
    qint64 readLimit = 0;
    // The user's permissions in pyftpdlib's letters; empty: all of them.
    QString permissions{};
    // Records every command the server receives (commands()).
    bool recordCommands = false;
    // Which names the server takes for one; a composed and a decomposed letter are one in either folding.
    enum class Folding {
      none,
      full,   // fully case-folded, as a casefolded ext4 disk ("Straße" is "STRASSE")
      upper,  // letter for letter in upper case, as NTFS, exFAT and ZFS ("kırmızı" is "KIRMIZI")
      windows,  // as upper, and the dots and blanks that end a name dropped ("Trip./a.txt " is "Trip/a.txt")
    };
    Folding folding = Folding::none;
  };

  explicit FTPServerPeer(Options options);
  ~FTPServerPeer();
  FTPServerPeer(const FTPServerPeer&) = delete;
  FTPServerPeer& operator=(const FTPServerPeer&) = delete;

  // Empty when the server runs; otherwise why it does not.
  const QString& failure() const { return failure_; }
  int port() const { return port_; }
  const Options& options() const { return options_; }
  // The commands received so far, in order, as sent (with their arguments); empty unless recordCommands.
  QStringList commands() const;

 private:
  Options options_;
  QTemporaryDir recording_;
  QProcess process_;
  int port_ = 0;
  QString failure_;
};

}  // namespace pm::test
