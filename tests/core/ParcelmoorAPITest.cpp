/*
 * Tests the client for the service's HTTP API. Covered: how the base URL is chosen, how paths,
 * headers and bodies are built, which failures are retried, and cancellation and redirects. Also
 * covered: how large or cut-short answers are handled, and how error answers turn into UploadError
 * values and into the sessionRefused and subscriptionRequired signals. Most tests use the
 * harness's fake service, which records requests and plays scripted replies. The answer-size and
 * cut-answer tests use a raw HTTP server that sends fixed bytes, so framing can be controlled.
 * failureOf and get wrap test::wait to run one request coroutine to its end.
 */
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>

#include <QCoroTask>

#include <algorithm>

#include <gtest/gtest.h>

#include "core/ParcelmoorAPI.h"
#include "core/UploadError.h"
#include "platform/SharedNames.h"
#include "support/LogCapture.h"
#include "support/RawHttpServer.h"
#include "support/ServiceHarness.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using test::FakeService;

// Runs the task to completion and returns the UploadError it threw, or nullopt on success. Any
// other exception passes through, and a successful value is discarded.
template <typename T>
std::optional<UploadError> failureOf(QCoro::Task<T> task) {
  try {
    test::wait(std::move(task));
  } catch (const UploadError& error) {
    return error;
  }
  return std::nullopt;
}

// Sends a GET without a body and returns the response whatever its status; only transport-level
// failures throw.
ParcelmoorAPI::Response get(ParcelmoorAPI& api, const QString& path, std::optional<QString> token = std::nullopt) {
  return test::wait(api.request(path, "GET", ParcelmoorAPI::Body::none(), std::move(token)));
}

TEST(ServiceBaseUrl, TheVariableWinsOnlyWhenItIsAUsableUrl) {
  const QUrl builtIn = builtInServiceUrl();
  EXPECT_TRUE(builtIn.isValid());
  EXPECT_FALSE(builtIn.isRelative());
  EXPECT_EQ(serviceBaseUrl(QStringLiteral("http://127.0.0.1:8080")), QUrl(QStringLiteral("http://127.0.0.1:8080")));
  // Unset, empty, unparsable and relative values all fall back to the built-in URL.
  for (const auto& unusable : {std::optional<QString>(), std::optional<QString>(QString()),
                               std::optional<QString>(QStringLiteral("not a url")),
                               std::optional<QString>(QStringLiteral("/relative/path"))}) {
    SCOPED_TRACE(qPrintable(unusable.value_or(QStringLiteral("<unset>"))));
    EXPECT_EQ(serviceBaseUrl(unusable), builtIn);
  }
}

// The process keeps the first value it reads, so the test needs a process whose first read it is.
TEST(ServiceBaseUrl, TheVariableIsReadOnceAndRoutesRequests) {
  FakeService service;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The child reads the service address from this variable.
  env.insert(QStringLiteral("PARCELMOOR_API"), service.baseUrl().toString());
  child.setProcessEnvironment(env);
  child.start(QStringLiteral(PM_SERVICE_URL_PROBE), {});
  ASSERT_TRUE(child.waitForFinished(30'000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().constData();

  // The probe prints the URL it read first, the URL after the variable changed, and the status of
  // one request.
  const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(QUrl(lines[0]), service.baseUrl());
  EXPECT_EQ(QUrl(lines[1]), service.baseUrl()) << "a changed variable is not read again";
  // The fake service answers an unscripted path with 404; the one request shows the variable's
  // address was used.
  EXPECT_EQ(lines[2], QStringLiteral("404"));
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_EQ(service.requests().last().target, QStringLiteral("/api/buckets"));
}

TEST(ParcelmoorAPI, PathsGoUnderApiBelowTheBaseUrl) {
  test::ServiceHarness harness;
  EXPECT_EQ(get(harness.api, QStringLiteral("buckets")).status, 404);

  ParcelmoorAPI::Options options = test::ServiceHarness::optionsFor(harness.service);
  // Paths go under api/ below whatever path the base URL already has.
  options.baseUrl.setPath(QStringLiteral("/prefix/"));
  ParcelmoorAPI prefixed(harness.network, harness.keychain, options);
  get(prefixed, QStringLiteral("connectors/ABC"));

  const auto requests = harness.service.requests();
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[0].target, QStringLiteral("/api/buckets"));
  EXPECT_EQ(requests[1].target, QStringLiteral("/prefix/api/connectors/ABC"));
}

TEST(ParcelmoorAPI, HeadersAndBodies) {
  test::ServiceHarness harness;
  ParcelmoorAPI::Options options = test::ServiceHarness::optionsFor(harness.service);
  // Five languages are listed, but only the first three reach the header.
  options.preferredLanguages = {QStringLiteral("en-GB"), QStringLiteral("fr-FR"), QStringLiteral("de"),
                                QStringLiteral("it"), QStringLiteral("nl")};
  ParcelmoorAPI api(harness.network, harness.keychain, options);

  // The percent-encoded form is sent unchanged, with no second round of encoding.
  const QString form = QStringLiteral("intent=portal&return=app&note=caf%C3%A9+%2F+x");
  test::wait(api.request(QStringLiteral("echo"), "POST", ParcelmoorAPI::Body::form(form), QStringLiteral("tok")));
  test::wait(api.request(QStringLiteral("echo"), "PUT",
                             ParcelmoorAPI::Body::json(QJsonObject{{QStringLiteral("key"), QStringLiteral("a/b")}}),
                             std::nullopt));
  test::wait(api.request(QStringLiteral("echo"), "DELETE", ParcelmoorAPI::Body::none(), std::nullopt));

  const auto requests = harness.service.requests();
  ASSERT_EQ(requests.size(), 3);
  // Each request carries the same Accept-Language, whatever its method or body.
  for (const auto& request : requests) EXPECT_EQ(request.header("accept-language"), "en-GB, fr-FR, de");

  EXPECT_EQ(requests[0].body, form.toUtf8()) << "a form goes out byte for byte";
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");

  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].json(), (QJsonObject{{QStringLiteral("key"), QStringLiteral("a/b")}}));
  // With no token passed there is no authorization header.
  EXPECT_FALSE(requests[1].headers.contains("authorization"));

  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_TRUE(requests[2].body.isEmpty());
  // Body::none sends no body and no content type.
  EXPECT_FALSE(requests[2].headers.contains("content-type"));
}

// As the table shows: a tag with a script subtag is dropped when its form without the script is
// listed too. Repeats are dropped case-insensitively, keeping the first spelling, and at most
// three remain. "C" and "POSIX" in any case give "*", as does an empty list. Empty, spaced,
// underscored and over-long entries, or ones with a leading or trailing dash, are skipped.
TEST(ParcelmoorAPI, AcceptLanguageNamesUpToThreeDistinctLanguages) {
  const struct {
    QStringList preferred;  // as the system lists them
    QByteArray header;
  } table[] = {
      {{"en-Latn-US", "en-US", "en"}, "en-US, en"},
      {{"fr", "fr-Latn-FR", "fr-FR", "de", "de-Latn-DE", "de-DE"}, "fr, fr-FR, de"},
      {{"zh-Hant-TW", "zh-TW"}, "zh-TW"},
      {{"zh-Hans-CN", "zh-Hant-TW"}, "zh-Hans-CN, zh-Hant-TW"},
      {{"en-GB", "EN-gb", "en-gb", "de"}, "en-GB, de"},
      {{"C"}, "*"},
      {{"POSIX", "c"}, "*"},
      {{"", "en US", "ninelettr", "de_DE", "-x", "en-", "it"}, "it"},
      {{}, "*"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(qPrintable(row.preferred.join(QLatin1Char('|'))));
    // A fresh harness per row, so the last request is this row's own.
    test::ServiceHarness harness;
    ParcelmoorAPI::Options options = test::ServiceHarness::optionsFor(harness.service);
    options.preferredLanguages = row.preferred;
    ParcelmoorAPI api(harness.network, harness.keychain, options);
    get(api, QStringLiteral("me"));
    const auto request = harness.service.requests().last();
    EXPECT_EQ(request.header("accept-language"), row.header);
  }
}

// An undefined JSON value cannot be serialised, so the request throws before anything is sent.
TEST(ParcelmoorAPI, ABodyThatIsNoJsonFailsBeforeSending) {
  test::ServiceHarness harness;
  EXPECT_THROW(test::wait(harness.api.request(QStringLiteral("echo"), "POST",
                                                  ParcelmoorAPI::Body::json(QJsonValue(QJsonValue::Undefined)),
                                                  std::nullopt)),
               std::invalid_argument);
  EXPECT_TRUE(harness.service.requests().isEmpty());
}

TEST(ParcelmoorAPI, KeepsNoCookies) {
  test::ServiceHarness harness;
  FakeService::Reply withCookie = FakeService::Reply::json({});
  // The cookie comes with the first answer; the second request shows whether it was kept.
  withCookie.headers.insert("Set-Cookie", "sid=secret; Path=/");
  harness.service.script("GET", QStringLiteral("first"), withCookie);
  get(harness.api, QStringLiteral("first"));
  get(harness.api, QStringLiteral("second"));
  EXPECT_FALSE(harness.service.requests().last().headers.contains("cookie"));
}

// The timeout is 150ms and each delayed attempt takes 600ms. With one delayed attempt the retry
// succeeds; with two, both time out and a transport error reaches the caller. There are always
// exactly two attempts and one log line.
TEST(ParcelmoorAPI, ATimeOutIsTriedOnceMore) {
  const struct {
    int delayedAttempts;
    bool succeeds;
  } table[] = {{1, true}, {2, false}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.delayedAttempts);
    test::ServiceHarness harness;
    ParcelmoorAPI::Options options = test::ServiceHarness::optionsFor(harness.service);
    options.timeout = 150ms;
    ParcelmoorAPI api(harness.network, harness.keychain, options);
    // Each delayNext slows only one upcoming request, so the count sets how many attempts time
    // out.
    for (int i = 0; i < row.delayedAttempts; ++i) harness.service.delayNext("GET", QStringLiteral("me"), 600ms);
    const QString token = harness.service.createSession(QStringLiteral("ada@example.com"));
    test::LogCapture log;

    std::optional<UploadError> failure;
    try {
      EXPECT_EQ(get(api, QStringLiteral("me"), token).status, 200);
    } catch (const UploadError& error) {
      failure = error;
    }
    EXPECT_EQ(harness.service.count("GET", QStringLiteral("me")), 2);
    EXPECT_EQ(log.count(QStringLiteral("GET /api/me timed out; one more try")), 1);
    if (row.succeeds) {
      EXPECT_FALSE(failure);
    } else {
      EXPECT_EQ(failure, UploadError::transport(QStringLiteral("The request timed out.")));
    }
  }
}

TEST(ParcelmoorAPI, OtherFailuresAreNotRetried) {
  test::ServiceHarness harness;
  ParcelmoorAPI unreachable(harness.network, harness.keychain, harness.unreachableOptions());
  // A connection that cannot be made ends as a transport error that carries a message.
  const auto failure = failureOf(unreachable.request(QStringLiteral("me"), "GET", ParcelmoorAPI::Body::none(), {}));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), UploadError::Kind::transport);
  EXPECT_FALSE(failure->message().isEmpty());
}

TEST(ParcelmoorAPI, ACancelledRequestEndsAsCancelledWithoutARetry) {
  test::ServiceHarness harness;
  harness.service.delayNext("GET", QStringLiteral("slow"), 2s);
  const CancelTokenPtr cancel = makeCancelToken();
  auto task = harness.api.request(QStringLiteral("slow"), "GET", ParcelmoorAPI::Body::none(), {}, cancel);
  // Waits until the service holds the request, so the cancellation hits one that is in flight.
  ASSERT_TRUE(test::runUntil([&] { return harness.service.count("GET", QStringLiteral("slow")) == 1; }));
  cancel->cancel();
  // A cancelled request ends as UploadError::cancelled, and it is not sent again.
  EXPECT_EQ(failureOf(std::move(task)), UploadError::cancelled());
  EXPECT_EQ(harness.service.count("GET", QStringLiteral("slow")), 1);
}

TEST(ParcelmoorAPI, ARedirectReachesTheCallerAsItsStatus) {
  // Each redirect status is tried for POST and PUT. request() hands the status back as is, and
  // authorizedRequest turns it into a rejection naming the status.
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("PUT")}) {
      SCOPED_TRACE(status);
      SCOPED_TRACE(method.constData());
      test::ServiceHarness harness;
      harness.signIn();
      FakeService::Reply moved = FakeService::Reply::raw(status, "");
      moved.headers.insert("Location", harness.service.baseUrl().toEncoded() + "/api/elsewhere");
      // Scripted twice, once for each of the two calls below.
      harness.service.script(method, QStringLiteral("buckets"), moved);
      harness.service.script(method, QStringLiteral("buckets"), moved);

      const QJsonObject sent{{QStringLiteral("name"), QStringLiteral("x")}};
      const auto response = test::wait(
          harness.api.request(QStringLiteral("buckets"), method, ParcelmoorAPI::Body::json(sent), {}));
      EXPECT_EQ(response.status, status);
      EXPECT_EQ(failureOf(harness.api.authorizedRequest(QStringLiteral("buckets"), method, sent)),
                UploadError::rejected(QStringLiteral("Parcelmoor responded with HTTP %1.").arg(status)));
      // Two calls and two recorded requests: the Location target is never requested.
      EXPECT_EQ(harness.service.requests().size(), 2) << "nothing follows the redirect";
    }
  }
}

// ---- what comes back ------------------------------------------------------------------------------------

ParcelmoorAPI::Options rawServerOptions(const test::RawHttpServer& server, qint64 maximumAnswerSize) {
  // The client talks straight to the raw server, with the given cap on answer size.
  ParcelmoorAPI::Options options;
  options.baseUrl = server.url(QString());
  options.maximumAnswerSize = maximumAnswerSize;
  return options;
}

// Counts the requests the client makes. Qt's HTTP layer may send a request once more on its own when
// the connection ends in the middle of the answer, so the server's count is not the client's.
class CountingNetwork final : public QNetworkAccessManager {
 public:
  // Number of requests Qt was asked to create, counted before the server could see any resend.
  int made = 0;

 protected:
  // Counts each request, then lets Qt's own manager build it.
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* body) override {
    ++made;
    return QNetworkAccessManager::createRequest(operation, request, body);
  }
};

// An answer whose body stops short of its Content-Length is a transport failure, whether its
// status is 200 or 500.
TEST(ParcelmoorAPI, AnAnswerCutShortIsATransportFailure) {
  const QString cutShort =
      QStringLiteral("The connection to Parcelmoor closed before the whole answer arrived.");
  const struct {
    const char* name;
    QByteArray answer;
  } table[] = {
      {"shorter than its length",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
       "{\"url\":\"https://"},
      {"a refusal shorter than its length",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\n{\"error\""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    // Cut once the client has read the answer's head, as a server that stops in the middle of its answer.
    test::RawHttpServer server({row.answer, false, true});
    CountingNetwork network;
    MemoryKeychain keychain;
    ParcelmoorAPI api(network, keychain, rawServerOptions(server, 1024));
    auto task = api.request(QStringLiteral("me"), "GET", ParcelmoorAPI::Body::none(), {});
    // Waits until some reply has a status code, which means the head was read and the body is
    // still open.
    ASSERT_TRUE(test::runUntil([&] {
      const QList<QNetworkReply*> replies = network.findChildren<QNetworkReply*>();
      return std::any_of(replies.begin(), replies.end(), [](const QNetworkReply* reply) {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
      });
    }));
    server.closeConnections();
    EXPECT_EQ(failureOf(std::move(task)), UploadError::transport(cutShort));
    // One creation means the client did not ask again after the cut.
    EXPECT_EQ(network.made, 1) << "a cut answer is not asked for again";
  }
}

TEST(ParcelmoorAPI, AnAnswerIsReadUpToItsCapAndNoFurther) {
  // Larger than what the client reads ahead, so a whole answer also has to come through in steps.
  constexpr qint64 kCap = 1 << 20;
  const QString tooLarge = QStringLiteral("The answer from Parcelmoor is too large to read.");
  const QByteArray exact(kCap, 'a');
  // Frames a body with a Content-Length header that matches its size.
  const auto withLength = [](const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  };
  // A body of exactly the cap is accepted, announced or not. One byte more is refused either way.
  // So are an announced length of 1,073,741,824 bytes and answers that never end, refusals
  // included.
  const struct {
    const char* name;
    test::RawHttpServer::Answer answer;
    std::optional<QByteArray> body;  // nothing: refused as too large
  } table[] = {
      {"exactly the cap", {withLength(exact)}, exact},
      {"one byte over the cap", {withLength(exact + "a")}, std::nullopt},
      {"one byte over the cap, unannounced", {"HTTP/1.1 200 OK\r\n\r\n" + exact + "a"}, std::nullopt},
      {"the cap, unannounced", {"HTTP/1.1 200 OK\r\n\r\n" + exact}, exact},
      {"a huge length, announced",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", true},
       std::nullopt},
      {"no length, never ending", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true}, std::nullopt},
      {"a refusal that never ends", {"HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n", true}, std::nullopt},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    test::RawHttpServer server(row.answer);
    QNetworkAccessManager network;
    MemoryKeychain keychain;
    ParcelmoorAPI api(network, keychain, rawServerOptions(server, kCap));
    auto task = api.request(QStringLiteral("me"), "GET", ParcelmoorAPI::Body::none(), {});
    if (row.body) {
      // When a body is expected, all of it comes back unchanged.
      EXPECT_EQ(test::wait(std::move(task)).body, *row.body);
      continue;
    }
    EXPECT_EQ(failureOf(std::move(task)), UploadError::transport(tooLarge));
    // The server sees its connections closed, so the client dropped the answer instead of reading
    // on.
    ASSERT_TRUE(test::runUntil([&] { return server.allClosed(); })) << "the answer was abandoned";
    // What the kernel buffers between the two ends comes on top of the cap; an unbounded read would
    // never have ended.
    EXPECT_LT(server.bytesSent(), 16 << 20);
  }
}

// Counts emissions of the two signals. The lambdas are tied to context, so the connections go away
// with this object.
struct Reactions {
  explicit Reactions(ParcelmoorAPI& api) {
    QObject::connect(&api, &ParcelmoorAPI::sessionRefused, &context, [this] { ++sessionChecks; });
    QObject::connect(&api, &ParcelmoorAPI::subscriptionRequired, &context, [this] { ++subscriptionChecks; });
  }
  int total() const { return sessionChecks + subscriptionChecks; }
  QObject context;
  int sessionChecks = 0;
  int subscriptionChecks = 0;
};

// The error a refused call threw, and the reaction count at the moment it was caught.
struct Refusal {
  std::optional<UploadError> error;
  int reactionsWhenThrown = 0;
};

// What the caller of a refused request sees, and how many reactions had started by then.
QCoro::Task<Refusal> refusalOf(ParcelmoorAPI& api, const QString& path, const Reactions& reactions) {
  Refusal refusal;
  try {
    co_await api.authorizedRequest(path, "POST");
  } catch (const UploadError& error) {
    refusal.error = error;
  }
  // Read in the same coroutine step that caught the error, before the event loop runs again. Any
  // reaction already delivered would show here.
  refusal.reactionsWhenThrown = reactions.total();
  co_return refusal;
}

TEST(ParcelmoorAPI, AuthorizedRequestWithoutATokenSendsNothing) {
  test::ServiceHarness harness;
  const std::optional<UploadError> failure = failureOf(harness.api.authorizedRequest(QStringLiteral("me"), "GET"));
  // Without a stored token the call fails as signed out, and the error says nothing was done.
  EXPECT_EQ(failure, UploadError::signedOut(QStringLiteral("Sign in to your Parcelmoor account first.")));
  EXPECT_TRUE(failure && failure->nothingDone());
  EXPECT_TRUE(harness.service.requests().isEmpty());
}

TEST(ParcelmoorAPI, AuthorizedRequestSendsTheTokenAndReturnsASuccessfulBody) {
  test::ServiceHarness harness;
  const QString token = harness.signIn();
  harness.service.script("POST", QStringLiteral("buckets"), FakeService::Reply::raw(201, "created"));
  const QByteArray body = test::wait(
      harness.api.authorizedRequest(QStringLiteral("buckets"), "POST", QJsonObject{{QStringLiteral("key"), 1}}));
  EXPECT_EQ(body, "created");
  const auto request = harness.service.requests().last();
  EXPECT_EQ(request.header("authorization"), "Bearer " + token.toUtf8());
  EXPECT_EQ(request.body, R"({"key":1})");
}

// Only the service's own error answer, which names its code, says that the request did nothing; whatever
// else answers in its place (a gateway's page, an empty body, JSON without a code) leaves that open.
TEST(ParcelmoorAPI, ErrorAnswersMapToUploadErrorsAndReactions) {
  // For example, a 401 naming SUBSCRIPTION_REQUIRED becomes a subscription error but signals a
  // session check, while a 402 signals a subscription check. A message, when present, is preferred
  // over the code. A 504 with only a message uses that text but does not count as nothing done.
  // 409 and 429 without a code get fixed texts.
  const struct {
    int status;
    QByteArray body;
    UploadError expected;
    int sessionChecks;
    int subscriptionChecks;
    bool nothingDone;
  } table[] = {
      {401, R"({"error":"SUBSCRIPTION_REQUIRED"})", UploadError::subscriptionRequired(QStringLiteral("SUBSCRIPTION_REQUIRED")), 1, 0, true},
      {401, "", UploadError::signedOut(QStringLiteral("Sign in to your Parcelmoor account first.")), 1, 0, false},
      {403, R"({"error":"UNAUTHORIZED"})", UploadError::signedOut(QStringLiteral("UNAUTHORIZED")), 0, 0, true},
      {402, R"({"error":"SUBSCRIPTION_REQUIRED","message":"Subscribe to upload."})",
       UploadError::subscriptionRequired(QStringLiteral("Subscribe to upload.")), 0, 1, true},
      {413, R"({"error":"QUOTA_EXCEEDED","message":"Out of space."})", UploadError::quotaExceeded(QStringLiteral("Out of space.")), 0, 0, true},
      {400, R"({"error":"BAD_NAME","message":"Names may not hold a colon."})",
       UploadError::rejected(QStringLiteral("Names may not hold a colon.")), 0, 0, true},
      {503, R"({"error":"STORAGE_FAILED","message":"The state could not be kept."})",
       UploadError::rejected(QStringLiteral("The state could not be kept.")), 0, 0, true},
      {500, "", UploadError::rejected(QStringLiteral("Parcelmoor responded with HTTP 500.")), 0, 0, false},
      {502, "<html>Bad gateway</html>", UploadError::rejected(QStringLiteral("Parcelmoor responded with HTTP 502.")), 0, 0, false},
      {504, R"({"message":"Endpoint request timed out"})",
       UploadError::rejected(QStringLiteral("Endpoint request timed out")), 0, 0, false},
      {400, R"({"error":5,"message":"ignored, the record does not decode"})",
       UploadError::rejected(QStringLiteral("Parcelmoor responded with HTTP 400.")), 0, 0, false},
      {400, R"({"error":"","message":"No code."})", UploadError::rejected(QStringLiteral("No code.")), 0, 0, false},
      {409, "{}", UploadError::rejected(QStringLiteral("This box has already been sealed.")), 0, 0, false},
      {429, "{}", UploadError::rejected(QStringLiteral("Too many boxes in a short time. Try again in a little while.")), 0, 0, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.status);
    SCOPED_TRACE(row.body.constData());
    test::ServiceHarness harness;
    harness.signIn();
    Reactions reactions(harness.api);
    harness.service.script("POST", QStringLiteral("buckets/B/seal"),
                           FakeService::Reply::raw(row.status, row.body, "application/json"));
    const Refusal refusal = test::wait(refusalOf(harness.api, QStringLiteral("buckets/B/seal"), reactions));
    EXPECT_EQ(refusal.error, row.expected);
    EXPECT_EQ(refusal.error && refusal.error->nothingDone(), row.nothingDone);
    // A nonzero count here would mean a reaction started before the caller had its error.
    EXPECT_EQ(refusal.reactionsWhenThrown, 0) << "the reactions start after the failure reached its caller";
    // Waits until the expected reactions arrive.
    EXPECT_TRUE(test::runUntil([&] {
      return reactions.sessionChecks >= row.sessionChecks &&
             reactions.subscriptionChecks >= row.subscriptionChecks;
    }));
    // The spin lets an extra reaction surface before the exact counts are compared.
    test::spin(20ms);  // a reaction too many shows by now
    EXPECT_EQ(reactions.sessionChecks, row.sessionChecks);
    EXPECT_EQ(reactions.subscriptionChecks, row.subscriptionChecks);
  }
}

TEST(ParcelmoorAPI, TheTokenIsReadOnceAndAgainOnlyAfterARefusal) {
  test::ServiceHarness harness;
  const QString first = harness.signIn();
  // One reply per call, in order: a success, a 401, then a success.
  harness.service.script("GET", QStringLiteral("me"), FakeService::Reply::raw(200, "{}"));
  harness.service.script("GET", QStringLiteral("me"), FakeService::Reply::raw(401, ""));
  harness.service.script("GET", QStringLiteral("me"), FakeService::Reply::raw(200, "{}"));
  // Counted from here: storing the session read it back.
  const int stored = harness.keychain.readCount(QString::fromLatin1(names::keychain::kSessionService),
                                                sessionTokenAccount());
  const auto readsOfTheToken = [&] {
    return harness.keychain.readCount(QString::fromLatin1(names::keychain::kSessionService), sessionTokenAccount()) -
           stored;
  };

  test::wait(harness.api.authorizedRequest(QStringLiteral("me"), "GET"));
  // Replaced behind the client's back, unannounced: the kept token goes out until the service refuses it.
  const QString second = harness.service.createSession(QStringLiteral("ada@example.com"), true);
  // Changed only in the keychain; the client is not told.
  storeKeychainString(harness.keychain, second, sessionTokenAccount());
  failureOf(harness.api.authorizedRequest(QStringLiteral("me"), "GET"));
  test::wait(harness.api.authorizedRequest(QStringLiteral("me"), "GET"));

  const QList<FakeService::Request> sent = harness.service.requests();
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent.at(0).header("authorization"), "Bearer " + first.toUtf8());
  EXPECT_EQ(sent.at(1).header("authorization"), "Bearer " + first.toUtf8());
  EXPECT_EQ(sent.at(2).header("authorization"), "Bearer " + second.toUtf8());
  // Two reads: one for the first request, and one after the 401 dropped the kept token.
  EXPECT_EQ(readsOfTheToken(), 2);
}

TEST(ParcelmoorAPI, ARefusalIsLoggedWithItsCode) {
  test::ServiceHarness harness;
  harness.signIn();
  harness.service.script("GET", QStringLiteral("boxes"), FakeService::Reply::error(403, QStringLiteral("FORBIDDEN")));
  harness.service.script("GET", QStringLiteral("boxes"), FakeService::Reply::raw(500, ""));
  test::LogCapture log;
  failureOf(harness.api.authorizedRequest(QStringLiteral("boxes"), "GET"));
  failureOf(harness.api.authorizedRequest(QStringLiteral("boxes"), "GET"));
  // Each refusal is logged with method, path and status, followed by the service's code or "no
  // code" when the body has none.
  EXPECT_TRUE(log.contains(QStringLiteral("GET /api/boxes: HTTP 403 FORBIDDEN")));
  EXPECT_TRUE(log.contains(QStringLiteral("GET /api/boxes: HTTP 500 no code")));
}

}  // namespace
}  // namespace pm
