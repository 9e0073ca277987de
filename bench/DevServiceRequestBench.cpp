// The development service's requests in a bucket that already holds few or many files, over HTTP on one
// kept-alive connection as the agent sends them. Aim: a request costs the same at 10 files and at 100,000
// (the service used to write its whole state after every change: about 1.4 s per announcement at 100,000
// files). Storing a part is dominated by writing and flushing the part's own file. And a part stored in one
// bucket waits for another bucket's announcement of 5,000 files only as long as one step of its inserts
// takes: aim, its worst time under three times the same part stored alone. An announcement whose paths are
// all refused costs the same per path at 1,000 and at 300,000. The share page of a sealed bucket of 100,000
// files, alone and while another bucket takes announcements, says what keeping the log bounded costs it.
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DevService.h"
#include "DevStore.h"

namespace {

constexpr qint64 kSealedSize = 4096 + 36;  // a file of 4 KiB, sealed

// A running service whose one bucket holds `count` uploaded files, and a client signed in to it. A sealed
// bucket's files are those its share page lists.
struct Stand {
  explicit Stand(int count, bool sealed = false) {
    const QString state = dir.filePath(QStringLiteral("state"));
    {
      pm::dev::DevStore store(state);
      token = store.createSession(QStringLiteral("bench@example.com")).toStdString();
      pm::dev::StoredBucket stored{pm::dev::DevStore::newIdentifier(QStringLiteral("bucket")),
                                   QStringLiteral("bench@example.com"), QByteArray(32, 'k'), sealed,
                                   QDateTime::currentDateTimeUtc(), std::nullopt};
      if (sealed) stored.sealedAt = stored.created;
      bucket = stored.id.toStdString();
      store.write([&](pm::dev::StoreTransaction& transaction) {
        transaction.addBucket(stored);
        for (int n = 0; n < count; ++n) {
          pm::dev::StoredFile file;
          file.id = pm::dev::DevStore::newIdentifier(QStringLiteral("file"));
          file.path = QStringLiteral("earlier/%1.jpg").arg(n);
          file.contentType = QStringLiteral("image/jpeg");
          file.size = kSealedSize;
          file.etags.insert(1, QStringLiteral("\"%1\"").arg(n));
          transaction.addFile(stored.id, file);
        }
      });
    }
    service = std::make_unique<pm::dev::DevService>(pm::dev::DevService::Options{state, 0, 8 * 1024 * 1024});
    if (!service->start()) throw std::runtime_error(service->failure().toStdString());
    client = std::make_unique<httplib::Client>("127.0.0.1", service->baseUrl().port());
    client->set_keep_alive(true);
    // Else a request whose body goes out after its head waits out the delayed ACK of the first.
    client->set_tcp_nodelay(true);
    client->set_bearer_token_auth(token);
  }

  // A client of its own, for a thread of its own.
  std::unique_ptr<httplib::Client> newClient() const {
    auto made = std::make_unique<httplib::Client>("127.0.0.1", service->baseUrl().port());
    made->set_keep_alive(true);
    made->set_tcp_nodelay(true);
    made->set_bearer_token_auth(token);
    return made;
  }

  // Announces one file at `path`; returns its upload path.
  std::string announce(const std::string& path) const {
    const std::string body = R"({"files":[{"path":")" + path + R"(","size":)" + std::to_string(kSealedSize) +
                             R"(,"contentType":"image/jpeg"}]})";
    const auto answer = client->Post(("/api/buckets/" + bucket + "/files").c_str(), body, "application/json");
    if (!answer || answer->status != 200) throw std::runtime_error("announcing failed");
    const auto start = answer->body.find("/api/uploads/");
    return answer->body.substr(start, answer->body.find('"', start) - start);
  }

  QTemporaryDir dir;
  std::unique_ptr<pm::dev::DevService> service;
  std::unique_ptr<httplib::Client> client;
  std::string token;
  std::string bucket;
};

// Made once for each size: filling a bucket with 100,000 files takes a while.
Stand& standOf(int count, bool sealed = false) {
  static std::map<std::pair<int, bool>, std::unique_ptr<Stand>> stands;
  std::unique_ptr<Stand>& stand = stands[{count, sealed}];
  if (!stand) stand = std::make_unique<Stand>(count, sealed);
  return *stand;
}

void BM_AnnounceOneFile(benchmark::State& state) {
  Stand& stand = standOf(int(state.range(0)));
  static int next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(stand.announce("new/" + std::to_string(next++) + ".jpg"));
}
BENCHMARK(BM_AnnounceOneFile)
    ->Arg(10)
    ->Arg(100'000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_StoreOnePart(benchmark::State& state) {
  Stand& stand = standOf(int(state.range(0)));
  static int next = 0;
  const std::string upload = stand.announce("part/" + std::to_string(next++) + ".jpg");
  const std::string bytes(kSealedSize, 'x');
  for (auto _ : state) {
    const auto answer = stand.client->Put(upload.c_str(), bytes, "application/octet-stream");
    if (!answer || answer->status != 200) state.SkipWithError("storing failed");
  }
}
BENCHMARK(BM_StoreOnePart)
    ->Arg(10)
    ->Arg(100'000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One announcement of `state.range(0)` files, all refused for a size no sealed file has, their paths in
// descending order, sent again and again: each refused path is answered with its reason. The time of one
// entry as a counter (`per_entry`, in seconds), which stays flat as the count grows when gathering the
// refusals takes time in proportion to their number; the service used to spend its square (23 to 31 s for
// 300,000 paths, where it now takes 1.4 to 2.1 s). 300,000 such entries take 11.7 MB, just under the largest
// body the service reads.
void BM_AnnounceRefusedPathsInDescendingOrder(benchmark::State& state) {
  Stand& stand = standOf(10);
  const int count = int(state.range(0));
  std::string body = R"({"files":[)";
  for (int n = count - 1; n >= 0; --n) {
    // Of one width, so that their order as text is that of their numbers.
    std::string number = std::to_string(n);
    number.insert(0, 6 - number.size(), '0');
    body += R"({"path":"refused/)" + number + R"(.jpg","size":1})" + (n ? "," : "");
  }
  body += "]}";
  const std::string route = "/api/buckets/" + stand.bucket + "/files";
  // The service once took tens of seconds to answer the largest.
  const std::unique_ptr<httplib::Client> client = stand.newClient();
  client->set_read_timeout(std::chrono::minutes(2));
  for (auto _ : state) {
    const auto answer = client->Post(route.c_str(), body, "application/json");
    if (!answer || answer->status != 200 ||
        answer->body.find(R"("refused/000000.jpg":"INVALID_SIZE")") == std::string::npos)
      state.SkipWithError("the refusals were not answered");
  }
  state.counters["per_entry"] = benchmark::Counter(
      double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnnounceRefusedPathsInDescendingOrder)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Announces 5,000 files at a time in a bucket of its own, one announcement after the other, until stopped.
class Announcer {
 public:
  explicit Announcer(const Stand& stand) : client_(stand.newClient()) {
    const auto opened = client_->Post("/api/buckets", R"({"key":")" + std::string(44 - 1, 'A') + R"(="})",
                                      "application/json");
    if (!opened || opened->status != 200) throw std::runtime_error("opening a bucket failed");
    const auto start = opened->body.find("bucket-");
    bucket_ = opened->body.substr(start, opened->body.find('"', start) - start);
    thread_ = std::thread([this] { run(); });
    // Measured only once the first announcement is under way.
    while (announced_ == 0) std::this_thread::yield();
  }
  ~Announcer() {
    stop_ = true;
    thread_.join();
  }
  int announcements() const { return announced_ - 1; }

 private:
  void run() {
    for (int round = 0; !stop_; ++round) {
      std::string body = R"({"files":[)";
      for (int n = 0; n < 5000; ++n) {
        body += (n ? "," : "") + std::string(R"({"path":"round-)") + std::to_string(round) + "/" +
                std::to_string(n) + R"(.jpg","size":)" + std::to_string(kSealedSize) +
                R"(,"contentType":"image/jpeg"})";
      }
      body += "]}";
      ++announced_;
      const auto answer =
          client_->Post(("/api/buckets/" + bucket_ + "/files").c_str(), body, "application/json");
      if (!answer || answer->status != 200) throw std::runtime_error("announcing 5,000 files failed");
    }
  }

  std::unique_ptr<httplib::Client> client_;
  std::string bucket_;
  std::atomic<int> announced_ = 0;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The same part stored again and again, alone (0) or while another bucket announces (1); the median and the
// worst time of one store as counters.
void BM_StorePartBesideAnAnnouncement(benchmark::State& state) {
  Stand& stand = standOf(10);
  static int next = 0;
  const std::string upload = stand.announce("beside/" + std::to_string(next++) + ".jpg");
  const std::string bytes(kSealedSize, 'x');
  std::unique_ptr<Announcer> announcer;
  if (state.range(0) != 0) announcer = std::make_unique<Announcer>(stand);
  std::vector<double> took;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = stand.client->Put(upload.c_str(), bytes, "application/octet-stream");
    took.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!answer || answer->status != 200) state.SkipWithError("storing failed");
  }
  std::sort(took.begin(), took.end());
  state.counters["median_us"] = took[took.size() / 2];
  state.counters["worst_us"] = took.back();
  if (announcer) state.counters["announcements"] = announcer->announcements();
}
BENCHMARK(BM_StorePartBesideAnAnnouncement)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The share page of a sealed bucket of `state.range(0)` files as a browser opens its link, alone (0) or
// while another bucket announces (1).
void BM_SharePage(benchmark::State& state) {
  Stand& stand = standOf(int(state.range(0)), true);
  const std::string page = "/s/" + stand.bucket;
  std::unique_ptr<Announcer> announcer;
  if (state.range(1) != 0) announcer = std::make_unique<Announcer>(stand);
  for (auto _ : state) {
    const auto answer = stand.client->Get(page.c_str());
    if (!answer || answer->status != 200) state.SkipWithError("the page was not served");
  }
  if (announcer) state.counters["announcements"] = announcer->announcements();
}
BENCHMARK(BM_SharePage)
    ->Args({10, 0})
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->MinTime(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
