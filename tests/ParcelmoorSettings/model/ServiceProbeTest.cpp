#include <QNetworkAccessManager>

#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ClosedPort.h"
#include "QStringPrinting.h"
#include "model/ServiceProbe.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

namespace pm::settings {
namespace {

// Any answer of the service's own below 500 shows it is there, 401 included; its own error answer of 500
// or above is its to report. A page another served in its place shows only what stands in between: a
// gateway that cannot reach the service, a proxy's or a captive portal's page, whatever its status.
TEST(ServiceProbe, OnlyTheServicesOwnAnswerShowsItIsThere) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* contentType;
    std::optional<QString> result;
  };
  const std::string gatewayPage = "<html><head><title>502 Bad Gateway</title></head></html>";
  const std::string portalPage = "<html><head><title>Sign in to the network</title></head></html>";
  const QString unreachable = QStringLiteral("Could not reach Parcelmoor.");
  const Case cases[] = {
      {"the service's 401", 401, R"({"error":"UNAUTHORIZED","message":"Sign in first."})", "application/json",
       std::nullopt},
      {"the service's 404", 404, R"({"error":"NOT_FOUND"})", "application/json", std::nullopt},
      {"the service's 200", 200, R"({"email":"ada@example.com","subscribed":true})", "application/json",
       std::nullopt},
      {"the service's 499", 499, R"({"error":"CLIENT_CLOSED"})", "application/json", std::nullopt},
      {"the service's 500", 500, R"({"error":"INTERNAL"})", "application/json",
       QStringLiteral("Parcelmoor responded with HTTP 500.")},
      {"the service's 503", 503, R"({"error":"MAINTENANCE","message":"Back soon."})", "application/json",
       QStringLiteral("Parcelmoor responded with HTTP 503.")},
      {"a gateway's 502", 502, gatewayPage, "text/html", unreachable},
      {"a gateway's 503", 503, gatewayPage, "text/html", unreachable},
      {"a gateway's 504", 504, gatewayPage, "text/html", unreachable},
      {"a 404 page", 404, gatewayPage, "text/html", unreachable},
      {"a captive portal's 200 page", 200, portalPage, "text/html", unreachable},
      {"a 401 without the service's words", 401, "", "text/plain", unreachable},
  };
  std::mutex mutex;
  const Case* current = nullptr;
  std::string path;
  std::string authorization;
  test::LocalHttpServer server([&](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    path = request.method + " " + request.path;
    authorization = request.get_header_value("Authorization");
    response.status = current->status;
    response.set_content(current->body, current->contentType);
  });
  QNetworkAccessManager network;
  for (const Case& c : cases) {
    {
      const std::lock_guard lock(mutex);
      current = &c;
    }
    EXPECT_EQ(test::wait(testParcelmoorConnection(network, server.url(QStringLiteral("/base")))), c.result)
        << c.name;
  }
  const std::lock_guard lock(mutex);
  EXPECT_EQ(path, "GET /base/api/me");
  EXPECT_EQ(authorization, "");
}

TEST(ServiceProbe, NoServiceGivesTheNetworksOwnWords) {
  QNetworkAccessManager network;
  const QUrl nobody(QStringLiteral("http://127.0.0.1:%1").arg(test::closedPort()));

  EXPECT_EQ(test::wait(testParcelmoorConnection(network, nobody)), QStringLiteral("Connection refused"));
}

TEST(ServiceProbe, AServiceThatDoesNotAnswerInTimeIsReported) {
  test::LocalHttpServer* stalling = nullptr;
  test::LocalHttpServer server([&](const httplib::Request&, httplib::Response& response) {
    stalling->pause(std::chrono::seconds(5));
    response.status = 200;
  });
  stalling = &server;
  QNetworkAccessManager network;

  const auto result =
      test::wait(testParcelmoorConnection(network, server.url(), std::chrono::milliseconds(200)));

  EXPECT_EQ(result, QStringLiteral("The request timed out."));
}

}  // namespace
}  // namespace pm::settings
