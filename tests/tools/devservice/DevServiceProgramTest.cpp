#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "DevStore.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// The program on `port` (0: any free one), its URL read from its first line.
class Program {
 public:
  Program(const QString& stateDirectory, quint16 port = 0) {
    process.start(QStringLiteral(PM_DEVSERVICE_PROGRAM), {QStringLiteral("--port"), QString::number(port),
                                                          QStringLiteral("--state-dir"), stateDirectory});
    EXPECT_TRUE(
        test::runUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }));
    url = QUrl(QString::fromUtf8(process.readLine()).trimmed());
  }
  ~Program() {
    process.terminate();
    test::runUntil([&] { return process.state() == QProcess::NotRunning; });
  }

  QProcess process;
  QUrl url;
};

// Sends `body` (JSON when not empty) to `path` of `base` under the session `token`.
QNetworkReply* send(QNetworkAccessManager& network, const QUrl& base, const QByteArray& method,
                    const QString& path, const QString& token, const QJsonObject& body = {}) {
  QNetworkRequest request(base.resolved(QUrl(path)));
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  return network.sendCustomRequest(
      request, method, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QJsonObject announcement(const QString& path) {
  return QJsonObject{{QStringLiteral("files"), QJsonArray{QJsonObject{{QStringLiteral("path"), path},
                                                                      {QStringLiteral("size"), 40},
                                                                      {QStringLiteral("contentType"),
                                                                       QStringLiteral("text/plain")}}}}};
}

// The program as scripts/run and the end-to-end tests start it: the URL comes on the first line, and a
// plain kill stops it cleanly.
TEST(DevServiceProgram, PrintsItsUrlFirstAndStopsOnTerminate) {
  test::TempRoot root;
  const QString state = root.file(QStringLiteral("state"));
  QProcess program;
  program.start(QStringLiteral(PM_DEVSERVICE_PROGRAM),
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state-dir"), state});
  ASSERT_TRUE(test::runUntil([&] { return program.canReadLine(); }));
  const QUrl url(QString::fromUtf8(program.readLine()).trimmed());
  EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
  EXPECT_GT(url.port(), 0);

  QNetworkAccessManager network;
  QNetworkReply* reply = network.get(QNetworkRequest(url.resolved(QUrl(QStringLiteral("/device")))));
  ASSERT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  delete reply;

  program.terminate();
  ASSERT_TRUE(test::runUntil([&] { return program.state() == QProcess::NotRunning; }));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_TRUE(QFileInfo(state).isDir());
}

// The terminal of scripts/run shows where the service listens, not a line per request (an upload makes
// hundreds); the logging rules a developer sets bring the request lines back.
TEST(DevServiceProgram, LogsRequestsOnlyWhenAsked) {
  struct Case {
    QString rules;
    bool requestLogged;
  };
  const Case cases[] = {{QString(), false},
                        {QStringLiteral("com.wrenfold.Parcelmoor.*=true"), true},
                        {QStringLiteral("com.wrenfold.Parcelmoor.devservice.info=true"), true}};
  for (const Case& c : cases) {
    test::TempRoot root;
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (!c.rules.isEmpty()) environment.insert(QStringLiteral("QT_LOGGING_RULES"), c.rules);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PM_DEVSERVICE_PROGRAM), {QStringLiteral("--port"), QStringLiteral("0"),
                                                          QStringLiteral("--state-dir"),
                                                          root.file(QStringLiteral("state"))});
    ASSERT_TRUE(test::runUntil([&] { return program.canReadLine(); }));
    const QUrl url(QString::fromUtf8(program.readLine()).trimmed());
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url.resolved(QUrl(QStringLiteral("/device")))));
    ASSERT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    delete reply;
    program.terminate();
    ASSERT_TRUE(test::runUntil([&] { return program.state() == QProcess::NotRunning; }));

    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("sign-ins are approved at %1/device").arg(url.toString())))
        << errors.toStdString();
    EXPECT_EQ(errors.contains(QLatin1String("GET /device -> 200")), c.requestLogged)
        << c.rules.toStdString() << ": " << errors.toStdString();
  }
}

TEST(DevServiceProgram, RefusesOptionsItCannotUse) {
  const QStringList cases[] = {{QStringLiteral("--port"), QStringLiteral("http")},
                               {QStringLiteral("--preferred-port"), QStringLiteral("65536")},
                               {QStringLiteral("--part-size"), QStringLiteral("0")}};
  for (const QStringList& arguments : cases) {
    QProcess program;
    program.start(QStringLiteral(PM_DEVSERVICE_PROGRAM), arguments);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 2) << arguments.join(' ').toStdString();
  }
}

// Killed while requests are in flight, the service loses at most those it had not answered: every file it
// confirmed is in its store, which opens whole at the next start.
TEST(DevServiceProgram, AKilledServiceKeepsEveryRequestItAnswered) {
  test::TempRoot root;
  const QString state = root.file(QStringLiteral("state"));
  const QString token = dev::DevStore(state).createSession(QStringLiteral("ada@example.com"));
  QNetworkAccessManager network;
  QString bucket;
  QSet<QString> answered;
  {
    Program program(state);
    ASSERT_TRUE(program.url.isValid());
    QNetworkReply* opened =
        send(network, program.url, "POST", QStringLiteral("/api/buckets"), token,
             {{QStringLiteral("key"), QString::fromLatin1(QByteArray(32, 'k').toBase64())}});
    ASSERT_TRUE(test::runUntil([&] { return opened->isFinished(); }));
    bucket = QJsonDocument::fromJson(opened->readAll()).object().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(bucket.isEmpty());

    constexpr int kRequests = 200;
    std::vector<std::unique_ptr<QNetworkReply>> replies;
    for (int i = 0; i < kRequests; ++i) {
      const QString path = QStringLiteral("file-%1.txt").arg(i);
      replies.emplace_back(send(network, program.url, "POST",
                                QStringLiteral("/api/buckets/%1/files").arg(bucket), token,
                                announcement(path)));
      QObject::connect(replies.back().get(), &QNetworkReply::finished,
                       [&, reply = replies.back().get(), path] {
                         if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                           return;
                         answered.insert(path);
                         if (answered.size() == 50) program.process.kill();
                       });
    }
    ASSERT_TRUE(test::runUntil(
        [&] {
          return std::all_of(replies.cbegin(), replies.cend(),
                             [](const auto& reply) { return reply->isFinished(); });
        },
        30s));
    ASSERT_EQ(program.process.exitStatus(), QProcess::CrashExit);
    ASSERT_LT(answered.size(), kRequests) << "killed before it answered them all";
  }

  QSet<QString> stored;
  for (const dev::StoredFile& file :
       dev::DevStore(state).read([&](dev::StoreTransaction& t) { return t.files(bucket); }))
    stored.insert(file.path);
  for (const QString& path : std::as_const(answered))
    EXPECT_TRUE(stored.contains(path)) << path.toStdString();

  Program restarted(state);
  QNetworkReply* again =
      send(network, restarted.url, "POST", QStringLiteral("/api/buckets/%1/files").arg(bucket), token,
           announcement(*answered.cbegin()));
  ASSERT_TRUE(test::runUntil([&] { return again->isFinished(); }));
  EXPECT_EQ(again->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  EXPECT_TRUE(QJsonDocument::fromJson(again->readAll())
                  .object()
                  .value(QStringLiteral("rejected"))
                  .toObject()
                  .contains(*answered.cbegin()))
      << "the path is taken in the bucket the restarted service knows";
  delete again;
}

// Started on a folder whose earlier state the database cannot take whole, the program serves what it
// could take, and its log names what it left out and where the file went.
TEST(DevServiceProgram, StartsOnAnEarlierStateItCannotTakeWholeAndNamesWhatItLeftOut) {
  test::TempRoot root;
  const QString state = root.file(QStringLiteral("state"));
  root.write(QStringLiteral("state/state.json"),
             R"({"buckets":{"bucket-1":{"id":"bucket-1","owner":"ada@example.com","key":"a2V5","sealed":true,
                 "created":"2026-12-11T16:36:06.032Z","files":[
                 {"id":"file-1","path":"first.txt","size":40,"partCount":1,"etags":{}},
                 {"id":"file-1","path":"second.txt","size":40,"partCount":1,"etags":{}}]}}})");
  Program program(state);
  ASSERT_TRUE(program.url.isValid()) << program.process.readAllStandardError().toStdString();
  program.process.terminate();
  ASSERT_TRUE(test::runUntil([&] { return program.process.state() == QProcess::NotRunning; }));
  const QString log = QString::fromLocal8Bit(program.process.readAllStandardError());
  EXPECT_TRUE(log.contains(QStringLiteral("file file-1 (second.txt) of bucket bucket-1")))
      << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("set aside as %1/state.json.migrated-").arg(state)))
      << log.toStdString();
}

// scripts/run tries the usual port and takes any other when it is taken: that works only if a second
// service refuses a port the first one listens on.
TEST(DevServiceProgram, ASecondServiceOnATakenPortFailsAndTheFirstKeepsServing) {
  test::TempRoot root;
  Program first(root.file(QStringLiteral("first")));
  ASSERT_TRUE(first.url.isValid());

  QProcess second;
  second.start(QStringLiteral(PM_DEVSERVICE_PROGRAM),
               {QStringLiteral("--port"), QString::number(first.url.port()), QStringLiteral("--state-dir"),
                root.file(QStringLiteral("second"))});
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty()) << "no URL";
  const QByteArray error = second.readAllStandardError();
  EXPECT_TRUE(
      error.contains("127.0.0.1:" + QByteArray::number(first.url.port()) + ": Address already in use"))
      << error.toStdString();

  QNetworkAccessManager network;
  for (int i = 0; i < 10; ++i) {
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(first.url.resolved(QUrl(QStringLiteral("/device"))))));
    ASSERT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  }
}

// The link of a sealed bucket, opened and sealed by `token` on the service at `base`.
QUrl shareLink(QNetworkAccessManager& network, const QUrl& base, const QString& token) {
  std::unique_ptr<QNetworkReply> opened(
      send(network, base, "POST", QStringLiteral("/api/buckets"), token,
           {{QStringLiteral("key"), QString::fromLatin1(QByteArray(32, 'k').toBase64())}}));
  EXPECT_TRUE(test::runUntil([&] { return opened->isFinished(); }));
  const QString bucket =
      QJsonDocument::fromJson(opened->readAll()).object().value(QStringLiteral("id")).toString();
  std::unique_ptr<QNetworkReply> sealed(
      send(network, base, "POST", QStringLiteral("/api/buckets/%1/seal").arg(bucket), token));
  EXPECT_TRUE(test::runUntil([&] { return sealed->isFinished(); }));
  return QUrl(QJsonDocument::fromJson(sealed->readAll()).object().value(QStringLiteral("url")).toString());
}

int statusOf(QNetworkAccessManager& network, const QUrl& url) {
  std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
  EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Every link names the service's port. A start while another program holds it hands out no link that leads
// elsewhere: it does not start, and says where and how to run elsewhere; once the port is free again, the
// links of every run answer.
TEST(DevServiceProgram, AStartBesideAProgramOnItsPortStrandsNoLink) {
  test::TempRoot root;
  const QString state = root.file(QStringLiteral("state"));
  const QString token = dev::DevStore(state).createSession(QStringLiteral("ada@example.com"));
  QNetworkAccessManager network;
  QUrl first;
  {
    Program program(state);
    ASSERT_TRUE(program.url.isValid());
    first = shareLink(network, program.url, token);
    ASSERT_EQ(statusOf(network, first), 200);
  }

  {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, quint16(first.port())));
    Program beside(state);
    EXPECT_FALSE(beside.url.isValid()) << beside.url.toString().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return beside.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(beside.process.exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(beside.process.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(
        lines.first().contains(QStringLiteral("another program listens on 127.0.0.1:%1").arg(first.port())))
        << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(QLatin1String("PARCELMOOR_DEVSERVICE_PORT")))
        << lines.first().toStdString();
  }

  QUrl second;
  {
    Program after(state);
    ASSERT_TRUE(after.url.isValid()) << after.process.readAllStandardError().toStdString();
    EXPECT_EQ(statusOf(network, first), 200);
    second = shareLink(network, after.url, token);
  }
  Program again(state);
  for (const QUrl& link : {first, second})
    EXPECT_EQ(statusOf(network, link), 200) << link.toString().toStdString();
}

// The share page of a large bucket, read without pause by several clients while another bucket takes
// announcements: each read holds the database for longer than the service waits for anything (it reads the
// bucket's 300,000 announced files, of which the 3,000 that arrived are listed), and some read is under way
// at every write. The log stays bounded all the same: it starts over again and again, and never holds much
// more than the few thousand pages at which it is emptied.
TEST(DevServiceProgram, ItsLogStaysBoundedWhileSharePagesOfALargeBucketAreRead) {
  test::TempRoot root;
  const QString state = root.file(QStringLiteral("state"));
  const QString log = state + QStringLiteral("/state.db-wal");
  QString token;
  const QString shared = dev::DevStore::newIdentifier(QStringLiteral("bucket"));
  {
    dev::DevStore store(state);
    token = store.createSession(QStringLiteral("ada@example.com"));
    store.write([&](dev::StoreTransaction& t) {
      const QDateTime now = QDateTime::currentDateTimeUtc();
      t.addBucket(
          dev::StoredBucket{shared, QStringLiteral("ada@example.com"), QByteArray(32, 'k'), true, now, now});
      for (int n = 0; n < 300'000; ++n) {
        dev::StoredFile file;
        file.id = dev::DevStore::newIdentifier(QStringLiteral("file"));
        file.path = QStringLiteral("photos/%1.jpg").arg(n);
        file.size = 4096 + 36;
        if (n % 100 == 0) file.etags.insert(1, QStringLiteral("\"%1\"").arg(n));
        t.addFile(shared, file);
      }
    });
  }
  Program program(state);
  ASSERT_TRUE(program.url.isValid());
  // Kept past the network, whose replies may still finish while it goes.
  constexpr int kReaders = 4;
  constexpr qint64 kBound = 64 * 1024 * 1024;
  constexpr int kStartsOver = 2;
  bool going = true;
  QSet<QNetworkReply*> underWay;
  int pagesRead = 0;
  QStringList failures;
  qint64 logged = QFileInfo(log).size();
  qint64 largest = logged;
  int startedOver = 0;
  int announcements = 0;
  std::function<void()> readPage;
  std::function<void()> announce;
  QNetworkAccessManager network;
  // Calls `answered` with the reply when it comes, unless the test has ended meanwhile.
  // The log's size, looked at between the requests' answers too: it may start over within an announcement.
  const auto lookAtTheLog = [&] {
    const qint64 size = QFileInfo(log).size();
    if (size < logged) ++startedOver;
    logged = size;
    largest = std::max(largest, size);
  };
  QTimer looking;
  QObject::connect(&looking, &QTimer::timeout, lookAtTheLog);
  looking.start(5);
  const auto follow = [&](QNetworkReply* reply, std::function<void(QNetworkReply&)> answered) {
    underWay.insert(reply);
    QObject::connect(reply, &QNetworkReply::finished, [&, reply, answered] {
      underWay.remove(reply);
      reply->deleteLater();
      if (going) answered(*reply);
    });
  };

  std::unique_ptr<QNetworkReply> opened(
      send(network, program.url, "POST", QStringLiteral("/api/buckets"), token,
           {{QStringLiteral("key"), QString::fromLatin1(QByteArray(32, 'k').toBase64())}}));
  ASSERT_TRUE(test::runUntil([&] { return opened->isFinished(); }));
  const QString bucket =
      QJsonDocument::fromJson(opened->readAll()).object().value(QStringLiteral("id")).toString();
  ASSERT_FALSE(bucket.isEmpty());

  QNetworkRequest pageRequest(program.url.resolved(QUrl(QStringLiteral("/s/") + shared)));
  // As curl or a download manager asks: nothing is compressed after the read.
  pageRequest.setRawHeader("Accept-Encoding", "identity");
  readPage = [&] {
    follow(network.get(pageRequest), [&](QNetworkReply& reply) {
      if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200 &&
          reply.readAll().contains("3000 files"))
        ++pagesRead;
      else
        failures.append(QStringLiteral("a page read: %1").arg(reply.errorString()));
      readPage();
    });
  };
  // Each announcement goes in over many write transactions, as the agent's of a large folder do.
  announce = [&] {
    QJsonArray files;
    for (int n = 0; n < 5000; ++n)
      files.append(
          QJsonObject{{QStringLiteral("path"), QStringLiteral("round-%1/%2.jpg").arg(announcements).arg(n)},
                      {QStringLiteral("size"), 4096 + 36},
                      {QStringLiteral("contentType"), QStringLiteral("image/jpeg")}});
    follow(send(network, program.url, "POST", QStringLiteral("/api/buckets/%1/files").arg(bucket), token,
                {{QStringLiteral("files"), files}}),
           [&](QNetworkReply& reply) {
             ++announcements;
             if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
               failures.append(
                   QStringLiteral("announcement %1: %2").arg(announcements).arg(reply.errorString()));
             lookAtTheLog();
             announce();
           });
  };

  for (int r = 0; r < kReaders; ++r) readPage();
  announce();
  const bool ended = test::runUntil(
      [&] { return !failures.isEmpty() || largest >= kBound || startedOver >= kStartsOver; }, 5min);
  going = false;
  for (QNetworkReply* reply : QSet<QNetworkReply*>(underWay)) reply->abort();
  ASSERT_TRUE(test::runUntil([&] { return underWay.isEmpty(); }));
  ASSERT_TRUE(ended) << announcements << " announcements, " << pagesRead << " pages; the log at most "
                     << largest << " bytes";
  EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
  EXPECT_LT(largest, kBound) << "after " << announcements << " announcements";
  EXPECT_GT(pagesRead, 0) << "no page was read while the announcements went in";
}

}  // namespace
}  // namespace pm
