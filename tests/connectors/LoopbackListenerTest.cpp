/*
 * Tests a listener that waits on a local port for an OAuth redirect. It covers the static parse of
 * a request against the expected state, the fixed answer pages, and live behaviour with real TCP
 * clients. startCode starts the listener's code() coroutine and stores its code or failure in a
 * shared Outcome, which tests poll with test::runUntil while the event loop turns. Client plays
 * the browser: it sends a request and gathers the answer until the connection closes. The checks
 * cover the port closing once a code or refusal arrives, the two timeouts, foreign peers and
 * destroying a listener mid-wait.
 */
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include "connectors/LoopbackListener.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// Every listener here expects this state, so requests that carry another state or none are
// unusable.
const QString kListenerState = QStringLiteral("state-1");

// Result of one wait on code(): done is set only after code or failure has been filled in, so
// tests poll done before reading either.
struct Outcome {
  std::optional<QString> code;
  std::optional<OAuthFailure> failure;
  bool done = false;
};

// The coroutine lambda gets the listener and Outcome as parameters, not captures, so its frame
// holds its own shared_ptr copy and stays valid after the temporary lambda and startCode are gone.
// The returned Task is not kept.
std::shared_ptr<Outcome> startCode(LoopbackListener& listener) {
  auto outcome = std::make_shared<Outcome>();
  [](LoopbackListener& from, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
    try {
      // code() either yields the code or throws OAuthFailure; only that exception type is caught
      // here.
      out->code = co_await from.code();
    } catch (const OAuthFailure& failure) {
      out->failure = failure;
    }
    out->done = true;
  }(listener, outcome);
  return outcome;
}

// A client connection that sends `request` (when given) and collects everything the listener answers
// until it closes the connection.
class Client {
 public:
  // A non-null from binds the local end before connecting, so the listener sees that address as
  // the peer; the stranger test uses this with 127.0.0.2. The request is written straight after
  // connectToHost, and the socket holds it until the connection is up.
  explicit Client(quint16 port, std::optional<QByteArray> request, QHostAddress from = {}) {
    if (!from.isNull()) socket_.bind(from);
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { answer_ += socket_.readAll(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { closed_ = true; });
    // An error also counts as closed, so waitClosed ends on a refused or reset connection instead
    // of running out its timeout.
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_, [this] { closed_ = true; });
    socket_.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (request) socket_.write(*request);
  }

  // Turns the event loop through test::runUntil until closed_ is set or the timeout (5 s by
  // default) passes.
  bool waitClosed(std::chrono::milliseconds timeout = 5s) {
    return test::runUntil([this] { return closed_; }, timeout);
  }
  const QByteArray& answer() const { return answer_; }

 private:
  QTcpSocket socket_;
  QByteArray answer_;
  bool closed_ = false;
};

QByteArray get(const QString& target) {
  // Builds a minimal GET with target in the request line; parse reads requests by their first
  // line.
  return QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n").arg(target).toUtf8();
}

// Makes a blocking connect of up to one second; false means nothing accepts on the port any more,
// which tests use to check that the listener closed its server.
bool portAccepts(quint16 port) {
  QTcpSocket probe;
  probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  return probe.waitForConnected(1000);
}

// Expected pages come from answerPage itself; the first test pins their exact bytes.
const QByteArray kSuccessPage = LoopbackListener::answerPage(true);
const QByteArray kFailurePage = LoopbackListener::answerPage(false);

TEST(LoopbackListenerTest, AnswersArePlainHtmlPages) {
  EXPECT_EQ(kSuccessPage,
            QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
                       "<!doctype html><meta charset=\"utf-8\"><title>Parcelmoor</title><body style=\"font: 16px "
                       "-apple-system, sans-serif; padding: 3rem\"><p>Parcelmoor is connected. You can close this "
                       "tab.</p>"));
  // Only the tail of the failure page is checked.
  EXPECT_TRUE(kFailurePage.endsWith("<p>Parcelmoor could not connect this account.</p>"));
}

TEST(LoopbackListenerTest, RequestsAreReadByTheirFirstLine) {
  // A row with code expects that code. A row with refusal expects OAuthFailure::refused with that
  // text. Every other row expects a badResponse failure. The rows show that values are
  // percent-decoded with '+' as a blank and the first code wins ("c%2B1" gives "c+1"). An empty
  // code next to an error is a refusal, an empty code alone is unusable, and so are a wrong or
  // missing state, another path, or a truncated or empty request.
  const struct {
    const char* request;
    std::optional<QString> code;
    std::optional<QString> refusal;  // otherwise: unusable
  } table[] = {
      {"GET /?state=state-1&code=4/abc HTTP/1.1\r\nHost: x\r\n\r\n", QStringLiteral("4/abc"), {}},
      {"GET /?code=c%2B1&state=state-1&code=second HTTP/1.1\r\n", QStringLiteral("c+1"), {}},
      {"GET /?state=state-1&error=access_denied&error_description=no HTTP/1.1\r\n", {}, QStringLiteral("access_denied")},
      {"GET /?state=state-1&code=&error=access_denied HTTP/1.1\r\n", {}, QStringLiteral("access_denied")},
      {"GET /?state=state-1&error=access+denied%2Bmore HTTP/1.1\r\n", {}, QStringLiteral("access denied+more")},
      {"GET /?state=state-1&code= HTTP/1.1\r\n", {}, {}},
      {"GET /?state=other&code=abc HTTP/1.1\r\n", {}, {}},
      {"GET /?code=abc HTTP/1.1\r\n", {}, {}},
      {"GET /favicon.ico HTTP/1.1\r\n", {}, {}},
      {"GET\r\n", {}, {}},
      {"GET /?state=sta", {}, {}},
      {"", {}, {}},
      {"\r\n\r\n", {}, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.request);
    // The raw request text is handed over as Latin-1, header lines included.
    const LoopbackListener::ParseResult result = LoopbackListener::parse(QString::fromLatin1(row.request), kListenerState);
    if (row.code) {
      ASSERT_TRUE(std::holds_alternative<QString>(result));
      EXPECT_EQ(std::get<QString>(result), *row.code);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OAuthFailure>(result));
    const OAuthFailure& failure = std::get<OAuthFailure>(result);
    if (row.refusal) {
      EXPECT_EQ(failure, OAuthFailure::refused(*row.refusal));
    } else {
      EXPECT_EQ(failure.kind(), OAuthFailure::Kind::badResponse);
    }
  }
}

// The port must be non-zero before the wait starts. Once the code arrives, the listener must stop
// listening and the port must refuse connections.
TEST(LoopbackListenerTest, TheRedirectGivesTheCodeTheSuccessPageAndClosesThePort) {
  LoopbackListener listener(kListenerState);
  const quint16 port = listener.port();
  ASSERT_NE(port, 0);
  const auto outcome = startCode(listener);
  Client browser(port, get(QStringLiteral("/?state=state-1&code=the-code&scope=x")));
  ASSERT_TRUE(browser.waitClosed());
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->code, QStringLiteral("the-code"));
  EXPECT_EQ(browser.answer(), kSuccessPage);
  EXPECT_FALSE(listener.isListening());
  EXPECT_FALSE(portAccepts(port));
}

// A stray request such as the favicon gets the failure page and its connection is closed, but the
// wait goes on, and a later connection still delivers the code.
TEST(LoopbackListenerTest, AnIconRequestGetsTheFailurePageAndTheRedirectStillWorks) {
  LoopbackListener listener(kListenerState);
  const auto outcome = startCode(listener);
  Client icon(listener.port(), get(QStringLiteral("/favicon.ico")));
  ASSERT_TRUE(icon.waitClosed());
  EXPECT_EQ(icon.answer(), kFailurePage);
  EXPECT_FALSE(outcome->done);

  Client browser(listener.port(), get(QStringLiteral("/?state=state-1&code=c")));
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->code, QStringLiteral("c"));
}

// An error parameter with the right state ends the wait as a refusal carrying the error text,
// answers with the failure page and stops listening.
TEST(LoopbackListenerTest, AProviderErrorIsARefusalWithTheFailurePage) {
  LoopbackListener listener(kListenerState);
  const auto outcome = startCode(listener);
  Client browser(listener.port(), get(QStringLiteral("/?state=state-1&error=access_denied")));
  ASSERT_TRUE(browser.waitClosed());
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(*outcome->failure, OAuthFailure::refused(QStringLiteral("access_denied")));
  EXPECT_EQ(browser.answer(), kFailurePage);
  EXPECT_FALSE(listener.isListening());
}

TEST(LoopbackListenerTest, ASilentConnectionTimesOutWithoutHoldingUpTheRedirect) {
  // As these tests use LoopbackTiming, the first value bounds the whole wait and the second bounds
  // how long one connection may stay silent.
  LoopbackListener listener(kListenerState, LoopbackTiming{5s, 150ms});
  const auto outcome = startCode(listener);
  Client silent(listener.port(), std::nullopt);
  // The 30 ms spin lets the silent connection be accepted first; the browser's request must still
  // get through while that connection is open.
  test::spin(30ms);
  Client browser(listener.port(), get(QStringLiteral("/?state=state-1&code=c")));
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->code, QStringLiteral("c"));

  // The silent one still gets its page once its own time is up.
  LoopbackListener second(kListenerState, LoopbackTiming{5s, 100ms});
  const auto waiting = startCode(second);
  Client quiet(second.port(), std::nullopt);
  ASSERT_TRUE(quiet.waitClosed());
  EXPECT_EQ(quiet.answer(), kFailurePage);
  EXPECT_FALSE(waiting->done);
  EXPECT_TRUE(second.isListening());
}

// A 100 ms whole wait ends with noAnswer even while a connection sits open, and the port is closed
// afterwards.
TEST(LoopbackListenerTest, TheWholeWaitEndsAndClosesThePort) {
  LoopbackListener listener(kListenerState, LoopbackTiming{100ms, 10s});
  const quint16 port = listener.port();
  const auto outcome = startCode(listener);
  Client silent(port, std::nullopt);
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->kind(), OAuthFailure::Kind::noAnswer);
  EXPECT_FALSE(portAccepts(port));
}

TEST(LoopbackListenerTest, APeerThatIsNotThisAddressIsRefusedUnanswered) {
  // Captures log output for the test, so the warning about the foreign peer can be checked.
  test::LogCapture log;
  LoopbackListener listener(kListenerState);
  const auto outcome = startCode(listener);
  Client stranger(listener.port(), get(QStringLiteral("/?state=state-1&code=stolen")), QHostAddress(QStringLiteral("127.0.0.2")));
  ASSERT_TRUE(stranger.waitClosed());
  EXPECT_TRUE(stranger.answer().isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("something that is not this machine knocked on the OAuth port")));
  EXPECT_FALSE(outcome->done);

  Client browser(listener.port(), get(QStringLiteral("/?state=state-1&code=mine")));
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->code, QStringLiteral("mine"));
}

// Each listener gets its own port. Destroying one mid-wait ends its wait with noAnswer and frees
// the port, and the shared Outcome keeps the coroutine's writes valid.
TEST(LoopbackListenerTest, TwoListenersGetTwoPortsAndADestroyedOneEndsItsWait) {
  auto first = std::make_unique<LoopbackListener>(kListenerState);
  LoopbackListener second(kListenerState);
  EXPECT_NE(first->port(), second.port());
  const quint16 port = first->port();
  const auto outcome = startCode(*first);
  first.reset();
  ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
  ASSERT_TRUE(outcome->failure);
  EXPECT_EQ(outcome->failure->kind(), OAuthFailure::Kind::noAnswer);
  EXPECT_FALSE(portAccepts(port));
}

}  // namespace
}  // namespace pm
