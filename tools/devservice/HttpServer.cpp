#include "HttpServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace pm::dev {

namespace {

// A line of a head longer than this is handed on as it comes, unread: the library refuses a header line of
// more than 8 KiB anyway.
constexpr std::size_t kLongestLine = 64 * 1024;
// What one read from the socket takes at most; a larger read of the body goes straight to the library.
constexpr std::size_t kReadSize = 16 * 1024;

int milliseconds(time_t seconds, time_t microseconds) {
  return int(seconds * 1000 + microseconds / 1000);
}

// Whether `sock` is ready for `events` within `timeout` ms.
bool ready(socket_t sock, short events, int timeout) {
  pollfd entry{sock, events, 0};
  int count = 0;
  do {
    count = ::poll(&entry, 1, timeout);
  } while (count < 0 && errno == EINTR);
  return count > 0;
}

bool isRangeLine(std::string_view line) {
  return line.find(':') == 5 && ::strncasecmp(line.data(), "range", 5) == 0;
}

// The value of a header line as it was sent: after the colon and the blanks that follow it, without the
// line's end.
std::string valueOf(std::string_view line) {
  std::size_t from = line.find(':') + 1;
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  std::size_t to = line.size();
  if (to > from && line[to - 1] == '\n') --to;
  if (to > from && line[to - 1] == '\r') --to;
  return std::string(line.substr(from, to - from));
}

// A connection as the library reads and writes it, but for the "Range" lines of each request's head, which
// are taken aside as the library reads the head line by line. The head ends at its empty line; the body
// that follows, and every answer, pass unchanged.
class RangeTakingStream final : public httplib::Stream {
 public:
  RangeTakingStream(socket_t sock, int readTimeout, int writeTimeout)
      : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  // A request's head comes next.
  void beginRequest() {
    inHead_ = true;
    atFirstLine_ = true;
    inLongLine_ = false;
    ranges_.clear();
  }
  // The values of the "Range" lines of the head read last.
  const std::vector<std::string>& ranges() const { return ranges_; }
  // Whether a request begins within `timeout` ms: bytes of it already received, or the socket readable.
  bool awaitRequest(int timeout) const { return received() > 0 || ready(sock_, POLLIN, timeout); }

  bool is_readable() const override {
    return handing() > 0 || received() > 0 || ready(sock_, POLLIN, readTimeout_);
  }
  bool is_writable() const override { return ready(sock_, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    while (handing() == 0 && inHead_) {
      const ssize_t got = takeHeadLine();
      if (got <= 0) return got;
    }
    if (handing() > 0) return take(hand_, handAt_, ptr, size);
    if (received() > 0) return take(in_, inAt_, ptr, size);
    if (size >= kReadSize) {
      if (!ready(sock_, POLLIN, readTimeout_)) return -1;
      return receiveInto(ptr, size);
    }
    const ssize_t got = receive();
    if (got <= 0) return got;
    return take(in_, inAt_, ptr, size);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent = 0;
    do {
      sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  std::size_t received() const { return in_.size() - inAt_; }
  std::size_t handing() const { return hand_.size() - handAt_; }

  // Copies up to `size` bytes of `from` past `at` to `ptr`.
  static ssize_t take(std::string& from, std::size_t& at, char* ptr, size_t size) {
    const std::size_t count = std::min(size, from.size() - at);
    std::memcpy(ptr, from.data() + at, count);
    at += count;
    if (at == from.size()) {
      from.clear();
      at = 0;
    }
    return ssize_t(count);
  }

  ssize_t receiveInto(char* ptr, size_t size) {
    ssize_t got = 0;
    do {
      got = ::recv(sock_, ptr, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  // Adds what the socket holds to what was received, waiting up to the read time-out: the count of bytes,
  // 0 once the peer has closed, -1 when nothing came in time or the socket failed.
  ssize_t receive() {
    if (!ready(sock_, POLLIN, readTimeout_)) return -1;
    in_.erase(0, inAt_);
    inAt_ = 0;
    const std::size_t had = in_.size();
    in_.resize(had + kReadSize);
    const ssize_t got = receiveInto(in_.data() + had, kReadSize);
    in_.resize(had + std::size_t(std::max<ssize_t>(got, 0)));
    return got;
  }

  // Takes the head's next line from what was received: it is handed on, or taken aside when it is a
  // "Range" line. A line that does not end in time (or ever, or before kLongestLine) is handed on as far as
  // it came and its rest passes as it comes. Returns the count of bytes taken, or what receive() gave when
  // nothing was.
  ssize_t takeHeadLine() {
    std::size_t end = in_.find('\n', inAt_);
    while (end == std::string::npos && !(inLongLine_ && received() > 0) && received() < kLongestLine) {
      const std::size_t looked = received();
      const ssize_t got = receive();
      if (got <= 0) {
        if (received() == 0) return got;
        break;
      }
      end = in_.find('\n', inAt_ + looked);
    }
    const bool whole = end != std::string::npos;
    const std::string_view line(in_.data() + inAt_, whole ? end + 1 - inAt_ : received());
    const bool restOfALongLine = inLongLine_;
    inLongLine_ = !whole;
    if (whole && !restOfALongLine && !atFirstLine_ && isRangeLine(line)) {
      ranges_.push_back(valueOf(line));
    } else {
      // The empty line ends the head; a lone line feed too, for a library that takes one.
      if (whole && !restOfALongLine && (line == "\r\n" || line == "\n")) inHead_ = false;
      hand_.assign(line);
      handAt_ = 0;
    }
    atFirstLine_ = false;
    inAt_ += line.size();
    return ssize_t(line.size());
  }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage stored{};
    socklen_t length = sizeof(stored);
    if (get(sock_, reinterpret_cast<sockaddr*>(&stored), &length) != 0) return;
    if (stored.ss_family == AF_INET)
      port = ntohs(reinterpret_cast<const sockaddr_in*>(&stored)->sin_port);
    else if (stored.ss_family == AF_INET6)
      port = ntohs(reinterpret_cast<const sockaddr_in6*>(&stored)->sin6_port);
    else
      return;
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&stored), length, host, sizeof(host), nullptr, 0,
                      NI_NUMERICHOST) == 0)
      ip = host;
  }

  const socket_t sock_;
  const int readTimeout_;
  const int writeTimeout_;
  std::string in_;  // received, and looked at up to inAt_
  std::size_t inAt_ = 0;
  std::string hand_;  // of the head, to hand on from handAt_
  std::size_t handAt_ = 0;
  bool inHead_ = false;
  bool atFirstLine_ = false;
  bool inLongLine_ = false;
  std::vector<std::string> ranges_;
};

}  // namespace

bool HttpServer::process_and_close_socket(socket_t sock) {
  RangeTakingStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                           milliseconds(write_timeout_sec_, write_timeout_usec_));
  bool served = false;
  for (std::size_t left = keep_alive_max_count_;
       svr_sock_ != INVALID_SOCKET && left > 0 &&
       stream.awaitRequest(milliseconds(keep_alive_timeout_sec_, 0));
       --left) {
    stream.beginRequest();
    bool closed = false;
    // Called once the library has read the head and parsed the ranges it found there: none.
    served = process_request(stream, left == 1, closed, [&stream](httplib::Request& request) {
      for (const std::string& range : stream.ranges()) request.headers.emplace("Range", range);
    });
    if (!served || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace pm::dev
