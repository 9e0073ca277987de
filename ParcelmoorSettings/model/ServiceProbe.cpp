#include "ServiceProbe.h"

#include <QCoreApplication>

#include "connectors/GoogleEndpoints.h"
#include "connectors/HttpExchange.h"
#include "core/ParcelmoorAPI.h"
#include "platform/NetworkRequest.h"

namespace pm::settings {

namespace {

QString probeText(const char* text) {
  return QCoreApplication::translate("ServiceProbe", text);
}

}  // namespace

QCoro::Task<std::optional<QString>> testParcelmoorConnection(QNetworkAccessManager& network, QUrl serviceBase,
                                                             std::chrono::milliseconds timeout) {
  const QUrl url = GoogleEndpoints::resolve(serviceBase, QStringLiteral("/api/me"));
  try {
    const HttpAnswer answer = co_await exchange(network, networkRequest(url), "GET", {}, timeout);
    if (answer.status == 0) co_return probeText("Parcelmoor sent an unexpected response.");
    // Only the service's own answer shows that it is there: a page another served in its place (a gateway's
    // 502 or 504 when it cannot reach the service, a proxy's or a captive portal's page of any status) shows
    // only what stands in between.
    if (!ParcelmoorAPI::Response{answer.body, answer.status}.isOwnAnswer())
      co_return probeText("Could not reach Parcelmoor.");
    if (answer.status >= 500) co_return probeText("Parcelmoor responded with HTTP %1.").arg(answer.status);
  } catch (const std::exception& error) {
    co_return QString::fromUtf8(error.what());
  }
  co_return std::nullopt;
}

}  // namespace pm::settings
