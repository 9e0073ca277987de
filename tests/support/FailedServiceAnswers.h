#pragma once

#include <vector>

#include "support/FakeService.h"

namespace pm::test {

// One way a request to the product's service fails, told by who answered: the service itself, refusing in
// its own error answer (it did nothing); or another in its place, or nobody, which leaves open whether the
// service carried the request out (the row says whether the fake service did).
struct FailedServiceAnswer {
  const char* name;
  FakeService::Reply reply;  // scripted for the request
  bool serviceActs;          // the service carries the request out before the answer goes wrong
  bool refusedByService;     // the service's own refusal
};

// The service's 400, 403 and 409; a gateway's 502 and 504 after the service acted and its 503 in the
// service's place; an HTML 500 page; a connection cut after the service acted.
std::vector<FailedServiceAnswer> failedServiceAnswers();
// The rows above, and what a caller that reads the status or the body must tell apart as well: the
// service's own 404, and pages of 404 and 200 served in its place (a gateway's for a route it does not
// serve, a captive portal's).
std::vector<FailedServiceAnswer> failedServiceAnswersAndPages();

}  // namespace pm::test
