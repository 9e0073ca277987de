#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include "connectors/HttpExchange.h"
#include "platform/NetworkRequest.h"
#include "support/RawHttpServer.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

// A drive that acted on a request and closed the connection before answering: a folder made, an upload
// session finished. Sent again, the request would make a second folder, or be refused because the first
// finished the session, and that refusal would be told as the upload's outcome.
TEST(HttpExchange, ARequestThatMayActTwiceGoesOnceWhenNoAnswerComes) {
  const struct {
    const char* name;
    QByteArray body;
  } table[] = {{"a folder made", "{\"name\":\"Parcelmoor\"}"}, {"an upload session finished", QByteArray()}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    test::RawHttpServer server({QByteArray(), false, false});
    QNetworkAccessManager network;
    std::optional<QString> failure;
    try {
      test::wait(exchange(network, networkRequest(server.url()), "POST", row.body));
    } catch (const NetworkFailure& error) {
      failure = QString::fromStdString(error.what());
    }
    EXPECT_EQ(failure, QStringLiteral("The connection closed before any answer arrived."));
    EXPECT_EQ(server.requestCount(), 1);
  }
}

}  // namespace
}  // namespace pm
