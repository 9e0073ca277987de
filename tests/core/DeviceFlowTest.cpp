/*
 * Tests the device sign-in flow against a fake service: requesting a code, polling the token
 * endpoint, reading the session's email and subscription state, signing out, and fetching a
 * billing-portal link. Each test scripts replies by method and path, runs the coroutine with
 * test::wait, and then checks four things: the returned value, the type of any exception, the
 * requests the service recorded, and the log lines. Most endpoints answer an unclear reply in a
 * fixed way: with an empty optional, false, or a pending poll result. Some throw instead, as the
 * session and poll cases show.
 */
#include <QJsonObject>

#include <QCoroTask>

#include <gtest/gtest.h>

#include "DeviceTokenPath.h"
#include "core/BillingPortal.h"
#include "core/DeviceFlow.h"
#include "core/JsonDecoding.h"
#include "core/UploadError.h"
#include "support/LogCapture.h"
#include "support/ServiceHarness.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using test::FakeService;
using Reply = FakeService::Reply;
using PollResult = DeviceFlow::PollResult;


// Members are built in declaration order, so flow and unreachable use a harness whose api, network
// and keychain already exist.
struct DeviceFlowTest : ::testing::Test {
  test::ServiceHarness harness;
  DeviceFlow flow{harness.api};
  test::LogCapture log;
  // Shares the harness's network and keychain but points at an address nothing answers, for the
  // failure paths.
  ParcelmoorAPI unreachable{harness.network, harness.keychain, harness.unreachableOptions()};
};

TEST_F(DeviceFlowTest, RequestCodeSendsTheClientAndDecodesTheAnswer) {
  // Expiry and poll interval that the fake service puts into its code answer; the decoded code
  // must carry them through.
  harness.service.setCodeTiming(600, 5);
  const DeviceFlow::Code code = test::wait(flow.requestCode());
  EXPECT_TRUE(code.deviceCode.startsWith(QLatin1String("device-")));
  // The complete verification URI is the plain one with the user code appended as a query.
  EXPECT_EQ(code.verificationUriComplete, code.verificationUri + QStringLiteral("?user_code=") + code.userCode);
  EXPECT_EQ(code.expiresIn, 600);
  EXPECT_EQ(code.interval, 5);
  EXPECT_TRUE(log.contains(QStringLiteral("device code %1: valid 600s, poll every 5s").arg(code.userCode)));

  const auto request = harness.service.requests().last();
  EXPECT_EQ(request.target, QStringLiteral("/api/auth/device/code"));
  // The code request carries only the client id, with no authorization, since it comes before any
  // session exists.
  EXPECT_EQ(request.json(), (QJsonObject{{QStringLiteral("client_id"), QStringLiteral("com.wrenfold.Parcelmoor")}}));
  EXPECT_FALSE(request.headers.contains("authorization"));
}

TEST_F(DeviceFlowTest, RequestCodeFailures) {
  // Every field is present except verification_uri_complete, and decoding still throws, so that
  // field is required.
  harness.service.script("POST", QStringLiteral("auth/device/code"),
                         Reply::json({{QStringLiteral("device_code"), QStringLiteral("d")},
                                      {QStringLiteral("user_code"), QStringLiteral("U")},
                                      {QStringLiteral("verification_uri"), QStringLiteral("https://x.invalid/d")},
                                      {QStringLiteral("expires_in"), 600},
                                      {QStringLiteral("interval"), 5}}));
  EXPECT_THROW(test::wait(flow.requestCode()), JsonDecodingError);
  // Nothing is logged when the answer cannot be decoded.
  EXPECT_TRUE(log.lines().isEmpty()) << "an undecodable code is not logged";

  // A refusal throws UploadError rather than a decoding error, and it is logged with its status.
  harness.service.script("POST", QStringLiteral("auth/device/code"), Reply::raw(503, "down"));
  EXPECT_THROW(test::wait(flow.requestCode()), UploadError);
  EXPECT_TRUE(log.contains(QStringLiteral("device code refused: HTTP 503")));
}

// How each token answer maps to a PollResult. An access token wins over an error field, and a
// missing expires_in logs as 0s. authorization_pending is the only silent answer. Unknown codes
// and a 200 without an error stay pending but are logged.
TEST_F(DeviceFlowTest, PollAnswers) {
  const struct {
    Reply reply;
    PollResult expected;
    const char* logged;
  } table[] = {
      {Reply::json({{QStringLiteral("access_token"), QStringLiteral("t1")}, {QStringLiteral("error"), QStringLiteral("slow_down")}}),
       PollResult::approved(QStringLiteral("t1")), "approved; session valid 0s"},
      {Reply::json({{QStringLiteral("access_token"), QStringLiteral("t2")}, {QStringLiteral("expires_in"), 3600}}),
       PollResult::approved(QStringLiteral("t2")), "approved; session valid 3600s"},
      {Reply::error(400, QStringLiteral("authorization_pending")), PollResult::pending(), nullptr},
      {Reply::error(400, QStringLiteral("invalid_grant")), PollResult::pending(), "unexpected poll response: HTTP 400 invalid_grant"},
      {Reply::json({}), PollResult::pending(), "unexpected poll response: HTTP 200 no error field"},
      {Reply::error(400, QStringLiteral("slow_down")), PollResult::slowDown(), "polling too fast"},
      {Reply::error(400, QStringLiteral("access_denied")), PollResult::denied(), "refused in the browser"},
      {Reply::error(400, QStringLiteral("expired_token")), PollResult::expired(), "code expired"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.reply.body.constData());
    log.clear();
    // One scripted reply per row, used up by the single poll that follows.
    harness.service.script("POST", kToken, row.reply);
    EXPECT_EQ(test::wait(flow.poll(QStringLiteral("dc"))), row.expected);
    // A null log text means the row expects no log line at all.
    if (row.logged) {
      EXPECT_TRUE(log.contains(QString::fromLatin1(row.logged)));
    } else {
      EXPECT_TRUE(log.lines().isEmpty());
    }
  }
  // The last poll shows the body: the device-code grant type, the device code passed in, and the
  // client id.
  const auto request = harness.service.requests().last();
  EXPECT_EQ(request.json(),
            (QJsonObject{{QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")},
                         {QStringLiteral("device_code"), QStringLiteral("dc")},
                         {QStringLiteral("client_id"), QStringLiteral("com.wrenfold.Parcelmoor")}}));
}

// Neither an HTML gateway page nor a token of the wrong type is a token answer. Both throw
// JsonDecodingError instead of becoming a PollResult.
TEST_F(DeviceFlowTest, PollThrowsForAnAnswerThatIsNoTokenResponse) {
  harness.service.script("POST", kToken, Reply::raw(502, "<html>Bad gateway</html>", "text/html"));
  EXPECT_THROW(test::wait(flow.poll(QStringLiteral("dc"))), JsonDecodingError);
  harness.service.script("POST", kToken, Reply::json({{QStringLiteral("access_token"), 42}}));
  EXPECT_THROW(test::wait(flow.poll(QStringLiteral("dc"))), JsonDecodingError);
}

// The email comes back only when the user object holds one. A null user, an empty user and a 401
// all yield no email.
TEST_F(DeviceFlowTest, SessionAnswers) {
  const QString path = QStringLiteral("auth/get-session");
  const struct {
    Reply reply;
    std::optional<QString> email;
    const char* logged;
  } table[] = {
      {Reply::json({{QStringLiteral("user"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")}}}}),
       QStringLiteral("ada@example.com"), nullptr},
      {Reply::raw(200, R"({"user":null})", "application/json"), std::nullopt, "no session: the token belongs to nobody"},
      {Reply::json({{QStringLiteral("user"), QJsonObject{}}}), std::nullopt, "no session: the token belongs to nobody"},
      {Reply::error(401, QStringLiteral("UNAUTHORIZED")), std::nullopt, "session refused"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.reply.body.constData());
    log.clear();
    harness.service.script("GET", path, row.reply);
    EXPECT_EQ(test::wait(flow.session(QStringLiteral("tok"))), row.email);
    if (row.logged) {
      EXPECT_TRUE(log.contains(QString::fromLatin1(row.logged)));
    }
  }
  // The token passed to session() goes out as a bearer header.
  EXPECT_EQ(harness.service.requests().last().header("authorization"), "Bearer tok");

  // Unlike a 401, a 500 says nothing about the session, so it throws UploadError::http(500).
  harness.service.script("GET", path, Reply::raw(500, ""));
  try {
    test::wait(flow.session(QStringLiteral("tok")));
    ADD_FAILURE() << "a 500 must throw";
  } catch (const UploadError& error) {
    EXPECT_EQ(error, UploadError::http(500));
  }
  EXPECT_TRUE(log.contains(QStringLiteral("no answer about the session: HTTP 500")));

  // A page served in the service's place says nothing of the session.
  log.clear();
  // An HTML page with status 200 throws, instead of being read as a token without a session.
  harness.service.script("GET", path, Reply::raw(200, "<html><body>Sign in to the network</body></html>", "text/html"));
  EXPECT_THROW(test::wait(flow.session(QStringLiteral("tok"))), UploadError);
  EXPECT_FALSE(log.contains(QStringLiteral("no session: the token belongs to nobody")));
}

TEST_F(DeviceFlowTest, SessionAndSubscriptionOfARealSession) {
  // A real session at the fake service, created as subscribed.
  const QString token = harness.service.createSession(QStringLiteral("grace@example.com"), true);
  EXPECT_EQ(test::wait(flow.session(token)), QStringLiteral("grace@example.com"));
  EXPECT_TRUE(test::wait(flow.isSubscribed(token)));
  // isSubscribed asks again each time; it follows the service's state rather than keeping a value.
  harness.service.setSubscribed(QStringLiteral("grace@example.com"), false);
  EXPECT_FALSE(test::wait(flow.isSubscribed(token)));
  EXPECT_EQ(test::wait(flow.session(QStringLiteral("unknown"))), std::nullopt);
}

TEST_F(DeviceFlowTest, SubscriptionIsFalseWithoutAClearAnswer) {
  // A wrong-type value, a 403 and an HTML page each give false and log the same line.
  const Reply unclear[] = {Reply::json({{QStringLiteral("subscribed"), QStringLiteral("yes")}}),
                           Reply::error(403, QStringLiteral("FORBIDDEN")), Reply::raw(200, "<html/>", "text/html")};
  for (const auto& reply : unclear) {
    SCOPED_TRACE(reply.body.constData());
    log.clear();
    harness.service.script("GET", QStringLiteral("me"), reply);
    EXPECT_FALSE(test::wait(flow.isSubscribed(QStringLiteral("tok"))));
    EXPECT_TRUE(log.contains(QStringLiteral("no subscription state from /api/me")));
  }
  // subscriptionState separates "no answer" (nullopt) from "not subscribed", which isSubscribed
  // folds into false.
  EXPECT_EQ(test::wait(DeviceFlow(unreachable).subscriptionState(QStringLiteral("tok"))), std::nullopt);
}

TEST_F(DeviceFlowTest, SignOutEndsTheSessionAndNeverThrows) {
  const QString token = harness.service.createSession(QStringLiteral("ada@example.com"));
  // Sign-out is a POST with an empty body, and it ends the session at the service.
  test::wait(flow.signOut(token));
  EXPECT_FALSE(harness.service.hasSession(token));
  const auto request = harness.service.requests().last();
  EXPECT_EQ(request.target, QStringLiteral("/api/auth/sign-out"));
  EXPECT_EQ(request.method, "POST");
  EXPECT_TRUE(request.body.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("server sign-out: HTTP 200")));

  // An unreachable service only logs the failure; signOut does not throw.
  test::wait(DeviceFlow(unreachable).signOut(token));
  EXPECT_TRUE(log.contains(QStringLiteral("server sign-out failed: ")));
}

TEST_F(DeviceFlowTest, BillingPortal) {
  const QString token = harness.service.createSession(QStringLiteral("ada@example.com"), true);
  BillingPortal portal(harness.api);
  // The portal link comes from a form POST; the fake service answers with its base URL plus
  // /billing/portal.
  const auto url = test::wait(portal.url(token));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, QUrl(harness.service.baseUrl().toString() + QStringLiteral("/billing/portal")));
  const auto request = harness.service.requests().last();
  EXPECT_EQ(request.body, "intent=portal&return=app");
  EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");

  log.clear();
  // An empty url field gives no portal and no log line.
  harness.service.script("POST", QStringLiteral("billing"), Reply::json({{QStringLiteral("url"), QString()}}));
  EXPECT_EQ(test::wait(portal.url(token)), std::nullopt);
  EXPECT_TRUE(log.lines().isEmpty()) << "an empty link is no portal, not a failure";

  // A 500 also gives no portal, but it is logged.
  harness.service.script("POST", QStringLiteral("billing"), Reply::raw(500, ""));
  EXPECT_EQ(test::wait(portal.url(token)), std::nullopt);
  EXPECT_TRUE(log.contains(QStringLiteral("no billing portal: HTTP 500")));

  // An unreachable service gives no portal either, with its own log line.
  EXPECT_EQ(test::wait(BillingPortal(unreachable).url(token)), std::nullopt);
  EXPECT_TRUE(log.contains(QStringLiteral("billing portal unreachable")));
}

}  // namespace
}  // namespace pm
