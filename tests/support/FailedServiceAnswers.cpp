/*
 * Builds the table rows that tests run a failing request against. Each row pairs a scripted
 * FakeService reply with whether the service carried the request out and whether the refusal was
 * its own.
 */
#include "FailedServiceAnswers.h"

namespace pm::test {

std::vector<FailedServiceAnswer> failedServiceAnswers() {
  using Reply = FakeService::Reply;
  // An HTML body with a 500 status, rather than the service's JSON error.
  const QByteArray crashPage = "<html><head><title>500 Internal Server Error</title></head></html>";
  return {
      {"the service's 400", Reply::error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("No.")), false, true},
      {"the service's 403", Reply::error(403, QStringLiteral("QUOTA_EXCEEDED"), QStringLiteral("Full.")), false,
       true},
      {"the service's 409", Reply::error(409, QStringLiteral("CONFLICT"), QStringLiteral("Not now.")), false, true},
      {"a gateway's 502 after the service acted", Reply::routedAnswerLost(502), true, false},
      {"a gateway's 503 in the service's place", Reply::fromGateway(503), false, false},
      {"a gateway's 504 after the service acted", Reply::routedAnswerLost(504), true, false},
      {"an HTML 500 page", Reply::raw(500, crashPage, "text/html"), false, false},
      {"a connection cut after the service acted", Reply::routedAnswerCut(), true, false},
  };
}

// Copies the shorter list first, so its rows keep their order at the front and the three extra
// rows come after them.
std::vector<FailedServiceAnswer> failedServiceAnswersAndPages() {
  using Reply = FakeService::Reply;
  std::vector<FailedServiceAnswer> rows = failedServiceAnswers();
  // Served with status 200, so only the body marks it as a page that did not come from the
  // service.
  const QByteArray portalPage = "<html><head><title>Sign in to the network</title></head></html>";
  rows.push_back({"the service's 404",
                  Reply::error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Nothing here.")), false, true});
  rows.push_back({"a gateway's 404 page", Reply::fromGateway(404), false, false});
  rows.push_back({"a 200 page in the service's place", Reply::raw(200, portalPage, "text/html"), false, false});
  return rows;
}

}  // namespace pm::test
