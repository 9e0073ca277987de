/*
 * Tests an FTP connection by sending one command to its folder with the stored login and a
 * 15-second timeout. The local checks run first, so a missing server, an incomplete login or an
 * address that makes no URL returns its text before any connection is attempted. No text back
 * means success; thrown errors become the text to show.
 */
#include "FTPConnectionCheck.h"

#include <QCoreApplication>

#include "connectors/FTPCredentials.h"
#include "core/UploadError.h"
#include "model/FTPTarget.h"

namespace pm::settings {

namespace {

QString ftpCheckText(const char* text) {
  return QCoreApplication::translate("FTPConnectionCheck", text);
}

constexpr std::chrono::seconds kCheckTimeout{15};

}  // namespace

QCoro::Task<std::optional<QString>> testFTPConnection(UploaderConfig config, const Keychain& keychain,
                                                      FTPTransferOptions options) {
  const FTPTarget target(config);
  if (target.host.isEmpty()) co_return ftpCheckText("Fill in the server first.");
  const std::optional<FTPCredentials> login = FTPCredentials::load(keychain, config.id);
  if (!login || !login->isComplete()) co_return ftpCheckText("Missing credentials.");
  // The URL is built with an empty name; no URL here means the connection's settings could not
  // form an address.
  const std::optional<QUrl> folder = target.url(QString());
  if (!folder) co_return ftpCheckText("The server could not be read as an address.");
  try {
    QCoro::Task<> sending = FTPTransfer::sendCommand(std::nullopt, *folder, target.security, *login,
                                                     kCheckTimeout, std::move(options));
    co_await std::move(sending);
  } catch (const UploadError& error) {
    // Errors thrown by the transfer are caught, so the task reports them as text instead of
    // throwing.
    co_return error.message();
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
  co_return std::nullopt;
}

}  // namespace pm::settings
