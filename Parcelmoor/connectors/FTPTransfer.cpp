/*
 * Runs FTP work through a C layer on the file-transfer worker pool and turns its integer results
 * into UploadError values. Each public method first checks its text, then copies strings as UTF-8
 * or encoded bytes into a lambda that runs on a worker and calls perform(). perform() hands the C
 * call an error buffer and throws on any nonzero result. An upload passes libcurl's progress
 * callbacks through UploadProgressRelay to a ProgressPoster, and shares an atomic stop flag that
 * the caller's CancelToken sets. It records in the FTPUploadTrace whether the STOR went out and
 * whether a partial file may be left on the server.
 */
#include "FTPTransfer.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "connectors/ProgressPoster.h"
#include "curl/FTPCalls.h"

namespace pm {

namespace {

QString ftpTransferText(const char* text) { return QCoreApplication::translate("FTPTransfer", text); }

bool usesTLS(FTPSecurity security) { return security != FTPSecurity::plain; }

// Works on UCS-4 scalars, so a surrogate pair counts as one character and is never taken for a
// control character. For example, "a\rb" is true, since CR is 13. Such a character inside a
// command would break the CRLF-ended FTP command line.
bool hasControlCharacter(const QString& text) {
  const QList<uint> scalars = text.toUcs4();
  return std::any_of(scalars.begin(), scalars.end(), [](uint c) { return c < 32 || c == 127; });
}

// The layer's limits as C values; `caFile` must outlive the call.
ftp_options cOptions(const FTPTransfer::Options& options, const QByteArray& caFile) {
  // An empty CA path is passed as null rather than as an empty C string.
  return ftp_options{long(options.connectTimeout.count()), options.lowSpeedLimit, long(options.lowSpeedTime.count()),
                     caFile.isEmpty() ? nullptr : caFile.constData()};
}

// Carries one upload's reports from libcurl's thread to the caller's: at most one per half percent
// (libcurl calls back for every buffer it sends), and the answer that stops the transfer once the caller's
// token fired.
class UploadProgressRelay {
 public:
  // A half percent. For example, once 0.010 has been posted, a report of 0.014 is dropped and one
  // of 0.015 is posted.
  static constexpr double kStep = 0.005;

  UploadProgressRelay(const ProgressPoster& poster, std::shared_ptr<std::atomic_bool> stop)
      : poster_(poster), stop_(std::move(stop)) {}

  // A nonzero return makes libcurl abort the transfer. This happens when the caller cancelled or
  // when the worker pools are closing, so a quitting program does not wait for the rest of the
  // upload.
  static int callback(void* context, std::int64_t sent, std::int64_t total) {
    auto* relay = static_cast<UploadProgressRelay*>(context);
    if (!relay) return 0;
    if (relay->stop_->load() || workerPoolsClosing()) return 1;
    const std::optional<double> fraction = FTPTransfer::progressFraction(sent, total);
    // last_ starts at 0, so the first report posted is at 0.005 or more. A final 1.0 is posted
    // only if it is at least one step above the last report posted.
    if (fraction && *fraction - relay->last_ >= kStep) {
      relay->last_ = *fraction;
      relay->poster_.post(*fraction);
    }
    return 0;
  }

 private:
  // The poster belongs to the upload coroutine, which keeps it alive until the worker has
  // finished.
  const ProgressPoster& poster_;
  std::shared_ptr<std::atomic_bool> stop_;
  double last_ = 0;
};

// libcurl's result when the server refused a command that was not allowed to fail.
constexpr int kCommandRefused = 21;

// The limits of a call that must end within `bound`.
ftp_options boundedOptions(ftp_options options, std::chrono::seconds bound) {
  // Each limit shrinks to the bound but never grows. For example, a connect timeout of 30 with a
  // bound of 10 becomes 10, and one of 5 stays 5.
  options.connect_timeout = std::min(options.connect_timeout, long(bound.count()));
  options.low_speed_time = std::min(options.low_speed_time, long(bound.count()));
  return options;
}

}  // namespace

void FTPTransfer::perform(const Call& call) {
  // The buffer starts zeroed, so a failure that writes no text gives an empty detail.
  std::array<char, kErrorBufferSize> buffer{};
  long responseCode = 0;
  const int result = call(buffer.data(), buffer.size(), &responseCode);
  if (result == 0) return;
  // Forces a terminator in case the layer filled the whole buffer.
  buffer.back() = '\0';
  throw transferError(result, responseCode, QString::fromUtf8(buffer.data()));
}

UploadError FTPTransfer::transferError(int code, long responseCode, const QString& detail) {
  switch (code) {
    case 6:
      return UploadError::transport(ftpTransferText("That server name could not be found."));
    case 7:
      return UploadError::transport(ftpTransferText("Nothing answered on that host and port."));
    case 28:
      return UploadError::transport(ftpTransferText("The server did not answer in time."));
    case 35:
    case 60:
    case 64:
    case 83:
      return UploadError::rejected(ftpTransferText(
          "The server's TLS could not be used. Check whether it wants explicit or implicit TLS."));
    case 67:
      return UploadError::rejected(ftpTransferText("The server refused this username and password."));
    case 9:
    case 78:
      return folderRefused();
    default:
      break;
  }
  // Unmapped codes use the server's own text when there is any. For example, code 21 with no text
  // and response 550 gives "The server refused the transfer (550)."
  if (!detail.isEmpty()) return UploadError::rejected(detail);
  return UploadError::rejected(ftpTransferText("The server refused the transfer (%1).").arg(responseCode));
}

UploadError FTPTransfer::folderRefused() {
  return UploadError::rejected(ftpTransferText("That folder could not be opened with this account."));
}

std::optional<double> FTPTransfer::progressFraction(std::int64_t sent, std::int64_t total) {
  // A total below 1 means the size is unknown, so nothing is reported. Otherwise the fraction is
  // clamped, so 150 sent of 100 gives 1.0.
  if (total < 1) return std::nullopt;
  return std::clamp(double(sent) / double(total), 0.0, 1.0);
}

QCoro::Task<> FTPTransfer::sendCommand(std::optional<QString> command, QUrl url, FTPSecurity security,
                                       FTPCredentials credentials, std::chrono::seconds timeout, Options options) {
  // The text is checked on the caller's thread, before anything reaches the network.
  if (command && hasControlCharacter(*command))
    throw UploadError::rejected(ftpTransferText("That file name cannot be sent to an FTP server."));

  // The lambda runs on another thread, so it owns byte copies of every value. A missing command is
  // passed to the layer as null.
  auto work = [command = command ? std::optional<QByteArray>(command->toUtf8()) : std::nullopt,
               url = url.toEncoded(), username = credentials.username.toUtf8(),
               password = credentials.password.toUtf8(), tls = usesTLS(security), timeout = long(timeout.count()),
               caFile = QFile::encodeName(options.caFile), options] {
    const ftp_options limits = cOptions(options, caFile);
    perform([&](char* buffer, std::size_t capacity, long* responseCode) {
      return ftp_send_command(url.constData(), username.constData(), password.constData(), tls ? 1 : 0,
                              command ? command->constData() : nullptr, timeout, buffer, capacity, responseCode,
                              &limits);
    });
  };
  QCoro::Task<> sending = runOnWorker(fileTransferPool(), std::move(work));
  co_await std::move(sending);
}

QCoro::Task<bool> FTPTransfer::commandsAccepted(QStringList commands, QUrl url, FTPSecurity security,
                                                FTPCredentials credentials, std::chrono::seconds timeout,
                                                Options options) {
  if (std::any_of(commands.begin(), commands.end(), hasControlCharacter))
    throw UploadError::rejected(ftpTransferText("That file name cannot be sent to an FTP server."));
  QList<QByteArray> encoded;
  for (const QString& command : commands) encoded.append(command.toUtf8());

  auto work = [encoded = std::move(encoded), url = url.toEncoded(), username = credentials.username.toUtf8(),
               password = credentials.password.toUtf8(), tls = usesTLS(security),
               timeout = long(timeout.count()), caFile = QFile::encodeName(options.caFile), options] {
    const ftp_options limits = cOptions(options, caFile);
    std::vector<const char*> list;
    for (const QByteArray& command : encoded) list.push_back(command.constData());
    bool refused = false;
    perform([&](char* buffer, std::size_t capacity, long* responseCode) {
      const int result =
          ftp_send_commands(url.constData(), username.constData(), password.constData(), tls ? 1 : 0,
                            list.data(), list.size(), timeout, buffer, capacity, responseCode, &limits);
      // A refused command is an answer here, not an error: the method returns false instead of
      // throwing. Any other nonzero result still throws through perform().
      refused = result == kCommandRefused;
      return refused ? 0 : result;
    });
    return !refused;
  };
  QCoro::Task<bool> sending = runOnWorker(fileTransferPool(), std::move(work));
  co_return co_await std::move(sending);
}

QCoro::Task<> FTPTransfer::upload(QUrl url, FTPCredentials credentials, FTPSecurity security,
                                  QString localPath, qint64 size, ProgressCallback progress,
                                  CancelTokenPtr cancel, Options options,
                                  std::shared_ptr<FTPUploadTrace> trace) {
  // Cleared first, so a trace passed in again carries nothing from an earlier upload.
  if (!trace) trace = std::make_shared<FTPUploadTrace>();
  *trace = {};
  // A token that is already cancelled throws before any worker starts.
  auto stop = std::make_shared<std::atomic_bool>(cancel && cancel->isCancelled());
  if (stop->load()) throw UploadError::cancelled();
  // Lives until the worker is done, so every report it posted arrives before this coroutine resumes.
  const ProgressPoster poster(std::move(progress));
  // The connection's context is the poster's receiver, so the slot goes away with the poster.
  if (cancel)
    QObject::connect(cancel.get(), &CancelToken::cancelled, poster.receiver(), [stop] { stop->store(true); });

  // The part a transfer that ends early leaves is deleted from the login folder, where the upload's path
  // starts, on the worker that ran it: when the program quits, nothing on the main thread runs any more.
  QUrl server = url;
  server.setPath(QStringLiteral("/"));
  // The path without its leading slash, relative to the login folder. For example, "/in/a.txt"
  // gives "DELE in/a.txt". An empty path, or one with a control character, gives no removal
  // command.
  const QString remote = url.path(QUrl::FullyDecoded).mid(1);
  const QByteArray removal = remote.isEmpty() || hasControlCharacter(remote)
                                 ? QByteArray()
                                 : (QStringLiteral("DELE ") + remote).toUtf8();

  auto work = [url = url.toEncoded(), server = server.toEncoded(), removal,
               username = credentials.username.toUtf8(), password = credentials.password.toUtf8(),
               tls = usesTLS(security), path = QFile::encodeName(localPath), size,
               caFile = QFile::encodeName(options.caFile), options,
               relay = std::make_shared<UploadProgressRelay>(poster, stop), trace] {
    const ftp_options limits = cOptions(options, caFile);
    perform([&](char* buffer, std::size_t capacity, long* responseCode) {
      int storeSent = 0;
      const int result = ftp_upload_file(url.constData(), username.constData(), password.constData(),
                                         tls ? 1 : 0, path.constData(), size, &UploadProgressRelay::callback,
                                         relay.get(), buffer, capacity, responseCode, &storeSent, &limits);
      trace->storeSent = storeSent != 0;
      // Any file the STOR may have created is assumed to remain until a DELE succeeds.
      trace->fileMayRemain = trace->storeSent;
      // The partial file is removed only when the transfer failed after its STOR went out. A
      // successful upload keeps its file.
      if (result != 0 && storeSent && !removal.isEmpty()) {
        const ftp_options bounded = boundedOptions(limits, kPartRemovalBound);
        // Uses the tighter limits and passes no error buffer, because the upload's own result is
        // the error that gets reported.
        if (ftp_send_command(server.constData(), username.constData(), password.constData(), tls ? 1 : 0,
                             removal.constData(), long(kPartRemovalBound.count()), nullptr, 0, nullptr,
                             &bounded) == 0)
          trace->fileMayRemain = false;
      }
      return result;
    });
  };
  try {
    QCoro::Task<> uploading = runOnWorker(fileTransferPool(), std::move(work));
    co_await std::move(uploading);
  } catch (...) {
    // Once the stop flag is set, any failure is reported as a cancellation, including the abort
    // that the progress callback itself caused.
    if (stop->load()) throw UploadError::cancelled();
    throw;
  }
  // A transfer that finished even though the stop flag was set is still reported as cancelled.
  if (stop->load()) throw UploadError::cancelled();
}

}  // namespace pm
