#pragma once

#include <httplib.h>

namespace pm::dev {

// The HTTP library's server, except that a request's "Range" header reaches the handler as it was sent and
// nothing else reads it. The library parses the header before any handler of its own is called and answers
// 416 by itself to one it cannot parse or whose unit it does not know ("items=0-1", "bytes=5-3", "bytes="),
// on every route, where the service ignores such a header (ByteRange.h) and sends a page whole whatever the
// header says. Here the header's lines are taken out of each request's head as the library reads it, and
// put back into the request it hands the handler, after its parsing: the library keeps no ranges of its
// own, and what it would cut an answer to is what the handler sets.
class HttpServer final : public httplib::Server {
 private:
  // Serves the connection as the library does, one request after the other while it is kept alive.
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace pm::dev
