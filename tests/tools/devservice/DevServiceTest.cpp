#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "BucketRoutes.h"
#include "DevService.h"
#include "DevStore.h"
#include "SqliteConnection.h"
#include "core/BucketHistory.h"
#include "core/DeviceFlow.h"
#include "core/ParcelmoorAPI.h"
#include "core/SessionToken.h"
#include "platform/Keychain.h"
#include "support/TestSupport.h"
#include "upload/BucketStore.h"
#include "upload/ParcelmoorUploader.h"
#include "upload/UploadSession.h"

namespace pm {
namespace {

using namespace std::chrono_literals;
using Body = ParcelmoorAPI::Body;

struct Fetched {
  int status = 0;
  QByteArray body;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
};

// One file of an announcement.
QJsonObject fileRequest(const QString& path, qint64 size,
                        const QString& contentType = QStringLiteral("application/octet-stream")) {
  return QJsonObject{{QStringLiteral("path"), path},
                     {QStringLiteral("size"), size},
                     {QStringLiteral("contentType"), contentType}};
}

// `count` files of `size` bytes, named "0<suffix>", "1<suffix>" and on.
QJsonArray numberedFiles(int count, const QString& suffix, qint64 size,
                         const QString& contentType = QStringLiteral("application/octet-stream")) {
  QJsonArray files;
  for (int i = 0; i < count; ++i) files.append(fileRequest(QString::number(i) + suffix, size, contentType));
  return files;
}

QByteArray randomBytes(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; ++i) bytes[i] = char(QRandomGenerator::global()->bounded(256));
  return bytes;
}

// The development service on a fresh state folder, and the agent's own service client aimed at it.
class DevServiceTest : public ::testing::Test {
 protected:
  DevServiceTest() : DevServiceTest(true) {}
  explicit DevServiceTest(bool started) {
    if (started) startService();
  }

  void startService() {
    service = std::make_unique<dev::DevService>(dev::DevService::Options{
        root.file(QStringLiteral("state")), 0, kPartSize, announcedFilesPerStep, preferredPort, &clock});
    ASSERT_TRUE(service->start());
    ParcelmoorAPI::Options options;
    options.baseUrl = service->baseUrl();
    options.preferredLanguages = {QStringLiteral("en")};
    api = std::make_unique<ParcelmoorAPI>(network, keychain, options);
  }
  void restartService() {
    api.reset();
    service.reset();
    startService();
  }

  // A page or upload outside the client's "/api/" requests, as a browser would fetch it.
  Fetched fetch(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                const QByteArray& contentType = {}, const QMap<QByteArray, QByteArray>& headers = {}) {
    QNetworkRequest request(url);
    if (!contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key(), it.value());
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    Fetched fetched{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    reply->readAll(),
                    reply->error(),
                    {}};
    for (const auto& [name, value] : reply->rawHeaderPairs()) fetched.headers.insert(name.toLower(), value);
    reply->deleteLater();
    return fetched;
  }
  Fetched fetch(const QByteArray& method, const QString& path) {
    return fetch(method, QUrl(service->baseUrl().toString() + path));
  }

  ParcelmoorAPI::Response call(const QString& path, const QByteArray& method, Body body,
                               std::optional<QString> token) {
    return test::wait(api->request(path, method, std::move(body), std::move(token)));
  }

  // Signs in through the device flow, approving the code on the verification page; returns the token.
  QString signIn(const QString& email = QStringLiteral("ada@example.com")) {
    DeviceFlow flow(*api);
    const DeviceFlow::Code code = test::wait(flow.requestCode());
    const Fetched page = fetch("GET", QUrl(code.verificationUriComplete));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains(code.userCode.toUtf8()));
    EXPECT_EQ(test::wait(flow.poll(code.deviceCode)), DeviceFlow::PollResult::pending());
    const Fetched approved = fetch("POST", QUrl(code.verificationUri),
                                   "user_code=" + QUrl::toPercentEncoding(code.userCode) +
                                       "&email=" + QUrl::toPercentEncoding(email) + "&decision=approve",
                                   "application/x-www-form-urlencoded");
    EXPECT_EQ(approved.status, 200);
    const DeviceFlow::PollResult result = test::wait(flow.poll(code.deviceCode));
    EXPECT_EQ(result.kind(), DeviceFlow::PollResult::Kind::approved);
    storeKeychainString(keychain, result.accessToken(), sessionTokenAccount());
    return result.accessToken();
  }

  // Announces `files` in `bucket` without waiting for the answer, so several can be under way at once.
  std::unique_ptr<QNetworkReply> postAnnouncement(const QString& token, const QString& bucket,
                                                  const QJsonArray& files) {
    QNetworkRequest request(
        service->baseUrl().resolved(QUrl(QStringLiteral("/api/buckets/%1/files").arg(bucket))));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return std::unique_ptr<QNetworkReply>(
        network.post(request, QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson()));
  }

  // Opens a bucket and announces `files` in it; returns the bucket and the answer.
  std::pair<QString, QJsonObject> announceInNewBucket(const QString& token, const QJsonArray& files) {
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    const QString bucket =
        QJsonDocument::fromJson(call(QStringLiteral("buckets"), "POST",
                                     Body::json(QJsonObject{{QStringLiteral("key"), key}}), token)
                                    .body)
            .object()
            .value(QStringLiteral("id"))
            .toString();
    const ParcelmoorAPI::Response plan =
        call(QStringLiteral("buckets/%1/files").arg(bucket), "POST",
             Body::json(QJsonObject{{QStringLiteral("files"), files}}), token);
    EXPECT_EQ(plan.status, 200) << plan.body.toStdString();
    return {bucket, QJsonDocument::fromJson(plan.body).object()};
  }

  // Sends `paths` through the agent's own uploader into a bucket of the service and finishes it.
  std::optional<ResponseItem> sendThroughTheAgent(const QStringList& paths) {
    BucketHistory history(root.file(QStringLiteral("support/buckets.json")), clock);
    BucketStore store(
        history, [](const std::optional<SharedInbox::OpenBucket>&) {}, clock);
    const auto session = store.session(UploaderConfig(UploaderConfig::Kind::parcelmoor),
                                       [&] { return std::make_unique<ParcelmoorUploader>(network, *api); });
    session->enqueue(paths);
    if (!test::runUntil([&] { return session->canFinish(); })) {
      ADD_FAILURE() << "the bucket cannot be finished";
      return std::nullopt;
    }
    return test::wait(session->finish());
  }

  // The download links of a share page, by the name it shows.
  static QMap<QString, QString> downloadLinks(const Fetched& listing) {
    static const QRegularExpression kEntry(QStringLiteral("<a href=\"([^\"]+)\">([^<]+)</a>"));
    QMap<QString, QString> downloads;
    for (const auto& match : kEntry.globalMatch(QString::fromUtf8(listing.body)))
      downloads.insert(match.captured(2), match.captured(1));
    return downloads;
  }

  // Seals `bucket`; returns the answer.
  QJsonObject seal(const QString& token, const QString& bucket) {
    return QJsonDocument::fromJson(
               call(QStringLiteral("buckets/%1/seal").arg(bucket), "POST", Body::none(), token).body)
        .object();
  }

  static constexpr qint64 kPartSize = 1024 * 1024;

  test::TempRoot root;
  test::ManualClock clock;
  MemoryKeychain keychain;
  QNetworkAccessManager network;
  std::unique_ptr<dev::DevService> service;
  int announcedFilesPerStep = dev::DevService::Options{}.announcedFilesPerStep;
  quint16 preferredPort = 0;
  std::unique_ptr<ParcelmoorAPI> api;
};

TEST_F(DevServiceTest, ACodeApprovedInTheBrowserSignsTheAgentIn) {
  const QString token = signIn(QStringLiteral("grace@example.com"));
  DeviceFlow flow(*api);
  EXPECT_EQ(test::wait(flow.session(token)), QStringLiteral("grace@example.com"));
  EXPECT_TRUE(test::wait(flow.isSubscribed(token)));

  const ParcelmoorAPI::Response billing =
      call(QStringLiteral("billing"), "POST", Body::form(QStringLiteral("intent=portal&return=app")), token);
  EXPECT_EQ(billing.status, 200);
  EXPECT_EQ(
      fetch("GET",
            QUrl(QJsonDocument::fromJson(billing.body).object().value(QStringLiteral("url")).toString()))
          .status,
      200);

  test::wait(flow.signOut(token));
  EXPECT_EQ(test::wait(flow.session(token)), std::nullopt);
}

TEST_F(DevServiceTest, ADeniedCodeEndsTheSignInAndAnUnknownCodeIsSaidSo) {
  DeviceFlow flow(*api);
  const DeviceFlow::Code code = test::wait(flow.requestCode());
  EXPECT_EQ(
      fetch("POST", QUrl(code.verificationUri), "user_code=" + code.userCode.toUtf8() + "&decision=deny",
            "application/x-www-form-urlencoded")
          .status,
      200);
  EXPECT_EQ(test::wait(flow.poll(code.deviceCode)), DeviceFlow::PollResult::denied());
  // Used up: a second poll meets a code the service no longer knows.
  EXPECT_EQ(test::wait(flow.poll(code.deviceCode)), DeviceFlow::PollResult::pending());

  // The plain page asks for the code; the page with the code filled in asks to compare it.
  const Fetched plain = fetch("GET", QStringLiteral("/device"));
  EXPECT_TRUE(plain.body.contains("Enter the code it shows.")) << plain.body.toStdString();
  const DeviceFlow::Code another = test::wait(flow.requestCode());
  const Fetched filled = fetch("GET", QUrl(another.verificationUriComplete));
  EXPECT_TRUE(filled.body.contains("Check that it shows the same code.")) << filled.body.toStdString();

  const Fetched unknown = fetch("GET", QStringLiteral("/device?user_code=%3Cb%3EZZZZ"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.body.contains("&lt;b&gt;ZZZZ"));
  EXPECT_FALSE(unknown.body.contains("<b>ZZZZ"));
}

TEST_F(DevServiceTest, FilesUploadedByTheAgentAreServedDecryptedBehindTheShareLink) {
  signIn();
  const QMap<QString, QByteArray> contents{
      {QStringLiteral("empty.txt"), QByteArray()},
      {QStringLiteral("notes <1>.txt"), randomBytes(3000)},
      // Two chunks, sent in parts of the service's (small) part size.
      {QStringLiteral("big.bin"), randomBytes(4 * 1024 * 1024 + 17)},
  };
  QStringList paths;
  for (auto it = contents.cbegin(); it != contents.cend(); ++it)
    paths.append(root.write(QStringLiteral("drop/") + it.key(), it.value()));
  const std::optional<ResponseItem> finished = sendThroughTheAgent(paths);
  ASSERT_TRUE(finished.has_value());
  ASSERT_EQ(finished->type, ResponseItem::Kind::copied);
  const QUrl link = finished->url;

  const Fetched listing = fetch("GET", link);
  ASSERT_EQ(listing.status, 200);
  const QMap<QString, QString> downloads = downloadLinks(listing);
  ASSERT_EQ(downloads.size(), contents.size()) << listing.body.toStdString();
  EXPECT_TRUE(listing.body.contains("<p>3 files, shared ")) << listing.body.toStdString();
  for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
    const QString shown = it.key().toHtmlEscaped();
    ASSERT_TRUE(downloads.contains(shown)) << shown.toStdString();
    const Fetched file = fetch("GET", downloads.value(shown));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, it.value()) << it.key().toStdString();
  }

  // Everything survives a restart of the service: the session and the shared files.
  restartService();
  EXPECT_EQ(call(QStringLiteral("auth/get-session"), "GET", Body::none(),
                 loadKeychainString(keychain, sessionTokenAccount()))
                .status,
            200);
  const QString bigLink = downloads.value(QStringLiteral("big.bin"));
  EXPECT_EQ(fetch("GET", QUrl(service->baseUrl().toString() + QUrl(bigLink).path())).body,
            contents.value(QStringLiteral("big.bin")));
}

// A download manager, `curl -C -` or `wget -c` resumes a broken download by asking for the bytes it lacks,
// and appends what comes back. Each range is answered with exactly its bytes, or with the whole file as
// such; never with other bytes under the range's name.
TEST_F(DevServiceTest, ARangeOfASharedFileIsAnsweredWithExactlyItsBytesOrWithTheWholeFile) {
  signIn();
  constexpr qint64 kChunk = 4'194'304;
  // Two chunks, each sent in several parts of the service's part size.
  const QByteArray bytes = randomBytes(kChunk + 100'005);
  const qint64 size = bytes.size();
  const std::optional<ResponseItem> finished =
      sendThroughTheAgent({root.write(QStringLiteral("drop/big.bin"), bytes)});
  ASSERT_TRUE(finished.has_value());
  const Fetched listing = fetch("GET", finished->url);
  const QUrl file =
      service->baseUrl().resolved(QUrl(downloadLinks(listing).value(QStringLiteral("big.bin"))));
  ASSERT_EQ(fetch("GET", file).body, bytes);

  const auto part = [](const QByteArray& range, qint64 first, qint64 last) {
    return std::tuple{range, 206, first, last};
  };
  const auto other = [](const QByteArray& range, int status) {
    return std::tuple{range, status, qint64(0), qint64(0)};
  };
  const QByteArray end = QByteArray::number(size);
  const std::vector<std::tuple<QByteArray, int, qint64, qint64>> cases{
      part("bytes=100000-", 100000, size - 1),
      part("bytes=-10", size - 10, size - 1),
      part("bytes=5-9", 5, 9),
      part("bytes=0-0", 0, 0),
      part("bytes=4194300-4194310", kChunk - 4, kChunk + 6),
      part("bytes=4194304-", kChunk, size - 1),
      part("bytes=4200000-99999999", 4200000, size - 1),
      part("bytes=-99999999", 0, size - 1),
      other("bytes=0-0,-1", 200),
      other("bytes=" + end + "-", 416),
      other("bytes=99999999-", 416),
  };
  for (const auto& [range, status, first, last] : cases) {
    SCOPED_TRACE(range.toStdString());
    const Fetched answer = fetch("GET", file, {}, {}, {{"Range", range}});
    EXPECT_EQ(answer.status, status);
    if (status == 206) {
      EXPECT_EQ(answer.headers.value("content-range"),
                QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size).toLatin1());
      EXPECT_TRUE(answer.body == bytes.mid(first, last - first + 1))
          << answer.body.size()
          << " bytes, the file's first ones: " << (answer.body == bytes.left(answer.body.size()));
    } else if (status == 200) {
      EXPECT_FALSE(answer.headers.contains("content-range"));
      EXPECT_TRUE(answer.body == bytes) << answer.body.size() << " bytes";
    } else {
      EXPECT_EQ(answer.headers.value("content-range"), "bytes */" + end);
      EXPECT_TRUE(answer.body.isEmpty());
    }
  }

  // A range that names a version of the file is answered with the whole file: nothing here carries one.
  const Fetched conditional = fetch("GET", file, {}, {}, {{"Range", "bytes=5-9"}, {"If-Range", "\"v1\""}});
  EXPECT_EQ(conditional.status, 200);
  EXPECT_TRUE(conditional.body == bytes);
  // A page is always sent whole.
  const Fetched page = fetch("GET", finished->url, {}, {}, {{"Range", "bytes=5-9"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.headers.contains("content-range"));
  EXPECT_EQ(page.body, listing.body);
}

TEST_F(DevServiceTest, BucketRoutesRefuseWhatWouldNotOpenLater) {
  const QString token = signIn();
  const auto json = [](const ParcelmoorAPI::Response& response) {
    return QJsonDocument::fromJson(response.body).object();
  };
  EXPECT_EQ(call(QStringLiteral("buckets"), "POST", Body::json(QJsonObject{}), std::nullopt).status, 401);
  EXPECT_EQ(call(QStringLiteral("buckets"), "POST",
                 Body::json(QJsonObject{{QStringLiteral("key"), QStringLiteral("c2hvcnQ=")}}), token)
                .status,
            400);

  const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
  const QString bucket = json(call(QStringLiteral("buckets"), "POST",
                                   Body::json(QJsonObject{{QStringLiteral("key"), key}}), token))
                             .value(QStringLiteral("id"))
                             .toString();
  const QJsonArray files{QJsonObject{{QStringLiteral("path"), QStringLiteral("a.txt")},
                                     {QStringLiteral("size"), 37},
                                     {QStringLiteral("contentType"), QStringLiteral("text/plain")}},
                         QJsonObject{{QStringLiteral("path"), QStringLiteral("../b.txt")},
                                     {QStringLiteral("size"), 40},
                                     {QStringLiteral("contentType"), QStringLiteral("text/plain")}},
                         QJsonObject{{QStringLiteral("path"), QStringLiteral("c.txt")},
                                     {QStringLiteral("size"), 12},
                                     {QStringLiteral("contentType"), QStringLiteral("text/plain")}}};
  const QJsonObject plan = json(call(QStringLiteral("buckets/") + bucket + QStringLiteral("/files"), "POST",
                                     Body::json(QJsonObject{{QStringLiteral("files"), files}}), token));
  EXPECT_EQ(plan.value(QStringLiteral("rejected")).toObject(),
            (QJsonObject{{QStringLiteral("../b.txt"), QStringLiteral("INVALID_PATH")},
                         {QStringLiteral("c.txt"), QStringLiteral("INVALID_SIZE")}}));
  const QUrl upload(
      plan.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("url")).toString());

  // A body of another length than the sealed length announced is refused before it is stored.
  EXPECT_EQ(fetch("PUT", upload, QByteArray(36, 'x')).status, 400);
  EXPECT_EQ(fetch("PUT", upload, QByteArray(37, 'x')).status, 200);
  // Not sealed yet: nothing to share.
  EXPECT_EQ(fetch("GET", QStringLiteral("/s/") + bucket).status, 404);
  EXPECT_EQ(
      json(call(QStringLiteral("buckets/") + bucket + QStringLiteral("/seal"), "POST", Body::none(), token))
          .value(QStringLiteral("files"))
          .toInt(),
      1);
  // Sealed: no more uploads, and a file whose bytes are no sealed stream is not served.
  EXPECT_EQ(fetch("PUT", upload, QByteArray(37, 'x')).status, 404);
  const Fetched listing = fetch("GET", QStringLiteral("/s/") + bucket);
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(listing.body.contains("<p>1 file, shared ")) << listing.body.toStdString();
  // A sealed file of 37 bytes holds one byte of the user's.
  EXPECT_TRUE(listing.body.contains("<td>1 byte</td>")) << listing.body.toStdString();
  EXPECT_NE(fetch("GET", QStringLiteral("/s/") + bucket + QLatin1Char('/') +
                             plan.value(QStringLiteral("files"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QStringLiteral("id"))
                                 .toString())
                .status,
            200);
}

// A client that retries after its time-out sends a part again while the first attempt is still being
// stored. Whichever attempt is recorded, the service holds its bytes and only those.
TEST_F(DevServiceTest, SimultaneousUploadsOfOnePartLeaveItsTagDescribingTheBytesHeld) {
  const QString token = signIn();
  constexpr int kPairs = 300;
  const auto [bucket, plan] =
      announceInNewBucket(token, numberedFiles(kPairs, QStringLiteral(".txt"), 40, QStringLiteral("text/plain")));
  const QJsonArray planned = plan.value(QStringLiteral("files")).toArray();
  ASSERT_EQ(planned.size(), kPairs);

  struct Pair {
    QString fileID;
    std::unique_ptr<QNetworkReply> first, second;
  };
  std::vector<Pair> pairs;
  for (const QJsonValue& entry : planned) {
    QNetworkRequest upload(QUrl(entry.toObject().value(QStringLiteral("url")).toString()));
    upload.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    pairs.push_back(Pair{entry.toObject().value(QStringLiteral("id")).toString(),
                         std::unique_ptr<QNetworkReply>(network.put(upload, QByteArray(40, 'a'))),
                         std::unique_ptr<QNetworkReply>(network.put(upload, QByteArray(40, 'b')))});
  }
  ASSERT_TRUE(test::runUntil(
      [&] {
        return std::all_of(pairs.cbegin(), pairs.cend(), [](const Pair& pair) {
          return pair.first->isFinished() && pair.second->isFinished();
        });
      },
      60s));

  const QString state = root.file(QStringLiteral("state"));
  const QList<dev::StoredFile> stored =
      dev::DevStore(state).read([&](dev::StoreTransaction& t) { return t.files(bucket); });
  QMap<QString, QString> tags;  // file → recorded tag
  for (const dev::StoredFile& file : stored) tags.insert(file.id, file.etags.value(1));
  int mismatched = 0;
  for (const Pair& pair : pairs) {
    for (QNetworkReply* reply : {pair.first.get(), pair.second.get()})
      ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QString tag = tags.value(pair.fileID);
    EXPECT_TRUE(tag == QString::fromLatin1(pair.first->rawHeader("ETag")) ||
                tag == QString::fromLatin1(pair.second->rawHeader("ETag")))
        << "the tag of one of the answers";
    // The loser's bytes are gone: the folder holds the one part the record describes.
    const QDir folder(state + QStringLiteral("/parts/") + bucket + QLatin1Char('/') + pair.fileID);
    const QStringList held = folder.entryList(QDir::Files);
    QFile part(folder.filePath(held.value(0)));
    const bool opened = held.size() == 1 && part.open(QIODevice::ReadOnly);
    const QString heldTag =
        QLatin1Char('"') +
        QString::fromLatin1(
            QCryptographicHash::hash(opened ? part.readAll() : QByteArray(), QCryptographicHash::Md5)
                .toHex()) +
        QLatin1Char('"');
    if (!opened || heldTag != tag) ++mismatched;
  }
  EXPECT_EQ(mismatched, 0) << "of " << kPairs
                           << " parts, the recorded tag did not describe the one part held";
}

// Sizes a file of at most 10,000 parts cannot have are refused, however large; and so is an announcement
// whose plan would take more than 100,000 parts, before anything is planned.
TEST_F(DevServiceTest, AnnouncedSizesAndPartCountsBeyondTheBoundsAreRefused) {
  const QString token = signIn();
  const qint64 largest = kPartSize * dev::BucketRoutes::kMostPartsPerFile;
  const auto file = [](const QString& path, qint64 size) {
    return fileRequest(path, size, QStringLiteral("video/mp4"));
  };
  const auto [bucket, plan] = announceInNewBucket(
      token, {file(QStringLiteral("largest.mp4"), largest), file(QStringLiteral("beyond.mp4"), largest + 1),
              file(QStringLiteral("huge.mp4"), qint64(1) << 55),
              file(QStringLiteral("nearly.mp4"), (qint64(1) << 54) - 1)});
  EXPECT_EQ(plan.value(QStringLiteral("rejected")).toObject(),
            (QJsonObject{{QStringLiteral("beyond.mp4"), QStringLiteral("INVALID_SIZE")},
                         {QStringLiteral("huge.mp4"), QStringLiteral("INVALID_SIZE")},
                         {QStringLiteral("nearly.mp4"), QStringLiteral("INVALID_SIZE")}}));
  const QJsonArray planned = plan.value(QStringLiteral("files")).toArray();
  ASSERT_EQ(planned.size(), 1);
  EXPECT_EQ(planned.at(0).toObject().value(QStringLiteral("parts")).toArray().size(),
            dev::BucketRoutes::kMostPartsPerFile);

  QJsonArray tooMany;
  for (int i = 0; i <= dev::BucketRoutes::kMostPartsPerAnnouncement / dev::BucketRoutes::kMostPartsPerFile;
       ++i)
    tooMany.append(file(QStringLiteral("many-%1.mp4").arg(i), largest));
  const ParcelmoorAPI::Response refused =
      call(QStringLiteral("buckets/%1/files").arg(bucket), "POST",
           Body::json(QJsonObject{{QStringLiteral("files"), tooMany}}), token);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(QJsonDocument::fromJson(refused.body).object().value(QStringLiteral("error")).toString(),
            QStringLiteral("TOO_MANY_PARTS"))
      << refused.body.toStdString();
  EXPECT_TRUE(dev::DevStore(root.file(QStringLiteral("state"))).read([&](dev::StoreTransaction& t) {
    return !t.hasLivePath(bucket, QStringLiteral("many-0.mp4"));
  })) << "nothing of it announced";
}

// Thousands of paths refused in one announcement, in descending order and with names outside ASCII, are
// each answered with their reason, and the rest planned: a path taken by an earlier announcement or twice
// in this one is refused where it is taken.
TEST_F(DevServiceTest, ManyRefusedPathsAreEachAnsweredWithTheirReason) {
  const QString token = signIn();
  const auto [bucket, first] = announceInNewBucket(token, {fileRequest(QStringLiteral("taken.txt"), 40)});
  QJsonArray files;
  QJsonObject expected;
  QStringList planned;
  for (int i = 2999; i >= 0; --i) {
    const QString name =
        QStringLiteral("%1-%2.txt").arg(i % 2 ? QStringLiteral("ü") : QStringLiteral("Z")).arg(i);
    switch (i % 3) {
      case 0:
        files.append(fileRequest(name, 1));
        expected.insert(name, QStringLiteral("INVALID_SIZE"));
        break;
      case 1:
        files.append(fileRequest(QStringLiteral("../") + name, 40));
        expected.insert(QStringLiteral("../") + name, QStringLiteral("INVALID_PATH"));
        break;
      default:
        files.append(fileRequest(name, 40));
        planned.append(name);
    }
  }
  files.append(fileRequest(QStringLiteral("taken.txt"), 40));
  files.append(fileRequest(planned.constFirst(), 40));
  expected.insert(QStringLiteral("taken.txt"), QStringLiteral("INVALID_PATH"));
  expected.insert(planned.constFirst(), QStringLiteral("INVALID_PATH"));

  const ParcelmoorAPI::Response answer =
      call(QStringLiteral("buckets/%1/files").arg(bucket), "POST",
           Body::json(QJsonObject{{QStringLiteral("files"), files}}), token);
  ASSERT_EQ(answer.status, 200);
  const QJsonObject plan = QJsonDocument::fromJson(answer.body).object();
  const QJsonObject rejected = plan.value(QStringLiteral("rejected")).toObject();
  EXPECT_EQ(rejected, expected);
  for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
    EXPECT_EQ(rejected.value(it.key()), it.value()) << it.key().toStdString();
  QStringList plannedPaths;
  for (const QJsonValue& file : plan.value(QStringLiteral("files")).toArray())
    plannedPaths.append(file.toObject().value(QStringLiteral("path")).toString());
  EXPECT_EQ(plannedPaths, planned);
}

// A file recorded with a plan of no parts (as a size the service once took without bounds left it) has not
// a part held: it is neither confirmed nor counted as complete when the bucket is sealed.
TEST_F(DevServiceTest, AFileWhosePartsAreNotAllHeldIsNeverConfirmed) {
  const QString token = signIn();
  const auto [bucket, plan] = announceInNewBucket(token, {});
  const QString state = root.file(QStringLiteral("state"));
  dev::StoredFile empty;
  empty.id = QStringLiteral("file-without-parts");
  empty.path = QStringLiteral("huge.bin");
  empty.size = qint64(1) << 55;
  empty.partSize = kPartSize;
  empty.partCount = 0;
  dev::DevStore(state).write([&](dev::StoreTransaction& t) { t.addFile(bucket, empty); });

  const ParcelmoorAPI::Response confirmed =
      call(QStringLiteral("buckets/%1/files/%2").arg(bucket, empty.id), "POST",
           Body::json(QJsonObject{{QStringLiteral("parts"), QJsonArray{}}}), token);
  EXPECT_EQ(confirmed.status, 400);
  const QJsonObject sealed = seal(token, bucket);
  EXPECT_EQ(sealed.value(QStringLiteral("files")).toInt(), 0);
  EXPECT_EQ(sealed.value(QStringLiteral("missing")).toInt(), 1);
}

// A client that timed out retries a part and confirms with the retry's tag; its first attempt lands after
// the confirmation. The same bytes again leave the file confirmed; other bytes are not what was confirmed.
TEST_F(DevServiceTest, APartStoredAgainAfterTheConfirmationKeepsItOnlyWhenItsBytesAreTheSame) {
  const QString token = signIn();
  for (const char again : {'b', 'c'}) {
    SCOPED_TRACE(again == 'b' ? "the same bytes again" : "other bytes");
    const auto [bucket, plan] = announceInNewBucket(
        token, {fileRequest(QStringLiteral("two-parts.bin"), kPartSize + 100)});
    const QJsonObject file = plan.value(QStringLiteral("files")).toArray().at(0).toObject();
    const QJsonArray parts = file.value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 2);
    const auto put = [&](int index, const QByteArray& bytes) {
      QNetworkRequest upload(QUrl(parts.at(index).toObject().value(QStringLiteral("url")).toString()));
      upload.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
      std::unique_ptr<QNetworkReply> reply(network.put(upload, bytes));
      EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
      EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
      return QString::fromLatin1(reply->rawHeader("ETag"));
    };
    const QString first = put(0, QByteArray(kPartSize, 'a'));
    const QString second = put(1, QByteArray(100, 'b'));
    const QJsonArray tags{QJsonObject{{QStringLiteral("partNumber"), 1}, {QStringLiteral("etag"), first}},
                          QJsonObject{{QStringLiteral("partNumber"), 2}, {QStringLiteral("etag"), second}}};
    ASSERT_EQ(call(QStringLiteral("buckets/%1/files/%2").arg(bucket, file.value(QStringLiteral("id")).toString()),
                   "POST", Body::json(QJsonObject{{QStringLiteral("parts"), tags}}), token)
                  .status,
              200);

    put(1, QByteArray(100, again));
    const QJsonObject sealed = seal(token, bucket);
    EXPECT_EQ(sealed.value(QStringLiteral("files")).toInt(), again == 'b' ? 1 : 0);
    EXPECT_EQ(sealed.value(QStringLiteral("missing")).toInt(), again == 'b' ? 0 : 1);
  }
}

// The seal answers how many files the share holds, and the share goes on holding those: a confirmation
// that comes after it (a retry whose first answer was lost while the agent sealed) and a withdrawal are
// refused with the service's error, and change nothing.
TEST_F(DevServiceTest, ASealedBucketTakesNoConfirmationNorWithdrawal) {
  const QString token = signIn();
  const auto [bucket, plan] =
      announceInNewBucket(token, {fileRequest(QStringLiteral("kept.bin"), kPartSize + 100),
                                  fileRequest(QStringLiteral("late.bin"), kPartSize + 100)});
  const QJsonArray files = plan.value(QStringLiteral("files")).toArray();
  ASSERT_EQ(files.size(), 2);
  const auto fileID = [&](int index) {
    return files.at(index).toObject().value(QStringLiteral("id")).toString();
  };
  // Every part of both files is held; only the first is confirmed before the seal.
  std::vector<QJsonArray> tags(2);
  for (int index = 0; index < 2; ++index) {
    const QJsonArray parts = files.at(index).toObject().value(QStringLiteral("parts")).toArray();
    for (int number = 1; number <= 2; ++number) {
      const QByteArray bytes(number == 1 ? kPartSize : 100, 'a');
      ASSERT_EQ(fetch("PUT", QUrl(parts.at(number - 1).toObject().value(QStringLiteral("url")).toString()),
                      bytes, "application/octet-stream")
                    .status,
                200);
      const QByteArray md5 = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
      tags[index].append(QJsonObject{{QStringLiteral("partNumber"), number},
                                     {QStringLiteral("etag"), QString::fromLatin1('"' + md5 + '"')}});
    }
  }
  const auto confirm = [&](int index) {
    return call(QStringLiteral("buckets/%1/files/%2").arg(bucket, fileID(index)), "POST",
                Body::json(QJsonObject{{QStringLiteral("parts"), tags[index]}}), token);
  };
  ASSERT_EQ(confirm(0).status, 200);
  const QJsonObject sealed = seal(token, bucket);
  ASSERT_EQ(sealed.value(QStringLiteral("files")).toInt(), 1);
  ASSERT_EQ(sealed.value(QStringLiteral("missing")).toInt(), 1);

  const QJsonObject refusal{{QStringLiteral("error"), QStringLiteral("BUCKET_SEALED")},
                            {QStringLiteral("message"), QStringLiteral("This bucket is sealed.")}};
  for (const auto& [name, answer] :
       {std::pair{"a confirmation", confirm(1)},
        std::pair{"a withdrawal", call(QStringLiteral("buckets/%1/files/%2").arg(bucket, fileID(0)), "DELETE",
                                       Body::none(), token)}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(QJsonDocument::fromJson(answer.body).object(), refusal) << answer.body.toStdString();
  }
  const Fetched listing = fetch("GET", QStringLiteral("/s/") + bucket);
  EXPECT_TRUE(listing.body.contains("<p>1 file, shared ")) << listing.body.toStdString();
  EXPECT_TRUE(listing.body.contains("kept.bin")) << listing.body.toStdString();
  EXPECT_TRUE(QDir(root.file(QStringLiteral("state/parts/%1/%2").arg(bucket, fileID(0)))).exists());
}

// A bucket stays open for as long as its owner drops files on it, days maybe: its page dates the share by
// the seal. One sealed before the seal's time was kept says only when it was opened.
TEST_F(DevServiceTest, TheSharePageDatesTheShareByItsSealOrSaysWhenTheBucketWasOpened) {
  const QString token = signIn();
  const auto [bucket, plan] = announceInNewBucket(token, {});
  clock.advance(std::chrono::hours(3 * 24 + 2));
  const QUrl link(seal(token, bucket).value(QStringLiteral("url")).toString());
  // A seal sent again, its first answer lost, is not the time of the share.
  clock.advance(std::chrono::hours(1));
  seal(token, bucket);
  const Fetched sealed = fetch("GET", link);
  EXPECT_TRUE(sealed.body.contains("<p>0 files, shared 2024-03-04T14:00:00Z.</p>"))
      << sealed.body.toStdString();

  api.reset();
  service.reset();
  dev::SqliteConnection(root.file(QStringLiteral("state/state.db")))
      .execute("ALTER TABLE buckets DROP COLUMN sealed_at; ALTER TABLE boxes DROP COLUMN key_pair;"
               "PRAGMA user_version = 5;");
  startService();
  const Fetched earlier = fetch("GET", link);
  EXPECT_EQ(earlier.status, 200);
  EXPECT_TRUE(earlier.body.contains("<p>0 files, from a bucket opened 2024-03-01T12:00:00Z.</p>"))
      << earlier.body.toStdString();
}

// Files withdrawn while their bytes arrive: each upload is answered as stored or as gone, never as a
// failure to store, and no folder of a withdrawn file is left behind.
TEST_F(DevServiceTest, AFileWithdrawnWhileItsBytesArriveIsGoneWithItsFolder) {
  const QString token = signIn();
  constexpr int kFiles = 40;
  const auto [bucket, plan] = announceInNewBucket(token, numberedFiles(kFiles, QStringLiteral(".bin"), kPartSize));
  const QJsonArray planned = plan.value(QStringLiteral("files")).toArray();
  ASSERT_EQ(planned.size(), kFiles);

  // Withdrawals of their own, not queued behind the uploads' connections.
  QNetworkAccessManager withdrawing;
  std::vector<std::unique_ptr<QNetworkReply>> uploads, withdrawals;
  for (const QJsonValue& entry : planned) {
    QNetworkRequest upload(QUrl(entry.toObject().value(QStringLiteral("url")).toString()));
    upload.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    QNetworkReply* reply = network.put(upload, QByteArray(kPartSize, 'x'));
    uploads.emplace_back(reply);
    QNetworkRequest withdrawal(service->baseUrl().resolved(
        QUrl(QStringLiteral("/api/buckets/%1/files/%2")
                 .arg(bucket, entry.toObject().value(QStringLiteral("id")).toString()))));
    withdrawal.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // Sent once the body is out, while the service writes it.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&, withdrawal, reply](qint64 sent, qint64 total) {
      if (total <= 0 || sent < total || reply->property("withdrawn").toBool()) return;
      reply->setProperty("withdrawn", true);
      withdrawals.emplace_back(withdrawing.deleteResource(withdrawal));
    });
  }
  ASSERT_TRUE(test::runUntil(
      [&] {
        return withdrawals.size() == uploads.size() &&
               std::all_of(uploads.cbegin(), uploads.cend(), [](const auto& r) { return r->isFinished(); }) &&
               std::all_of(withdrawals.cbegin(), withdrawals.cend(), [](const auto& r) { return r->isFinished(); });
      },
      60s));
  for (const auto& upload : uploads) {
    const int status = upload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    EXPECT_TRUE(status == 200 || status == 404) << status << " " << upload->readAll().toStdString();
  }
  for (const auto& withdrawal : withdrawals)
    EXPECT_EQ(withdrawal->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  const QDir folders(root.file(QStringLiteral("state")) + QStringLiteral("/parts/") + bucket);
  EXPECT_EQ(folders.entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString(), "");
}

// Paths are checked where the files are inserted: one path announced twice at once, in one request or in
// two, is taken once.
TEST_F(DevServiceTest, APathAnnouncedTwiceAtOnceIsTakenOnce) {
  const QString token = signIn();
  const QJsonObject same{{QStringLiteral("path"), QStringLiteral("same.txt")},
                         {QStringLiteral("size"), 40},
                         {QStringLiteral("contentType"), QStringLiteral("text/plain")}};
  const auto [bucket, plan] = announceInNewBucket(token, {same, same});
  EXPECT_EQ(plan.value(QStringLiteral("files")).toArray().size(), 1);
  EXPECT_EQ(plan.value(QStringLiteral("rejected")).toObject(),
            (QJsonObject{{QStringLiteral("same.txt"), QStringLiteral("INVALID_PATH")}}));

  constexpr int kAtOnce = 8;
  std::vector<std::unique_ptr<QNetworkReply>> replies;
  QJsonObject other = same;
  other.insert(QStringLiteral("path"), QStringLiteral("other.txt"));
  for (int i = 0; i < kAtOnce; ++i) replies.emplace_back(postAnnouncement(token, bucket, {other}));
  ASSERT_TRUE(test::runUntil([&] {
    return std::all_of(replies.cbegin(), replies.cend(),
                       [](const auto& reply) { return reply->isFinished(); });
  }));
  int planned = 0;
  for (const auto& reply : replies) {
    ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    planned += int(
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("files")).toArray().size());
  }
  EXPECT_EQ(planned, 1);
}

// Announcements that go in one file per transaction, interleaved: the files of one still under way hold
// their paths, so each path is taken once, and a bucket sealed before the last step is in gets none of them.
TEST_F(DevServiceTest, AnnouncementsTakenInStepsTakeEachPathOnceAndNoneAfterTheSeal) {
  announcedFilesPerStep = 1;
  restartService();
  const QString token = signIn();
  const auto file = [](const QString& path) { return fileRequest(path, 40, QStringLiteral("text/plain")); };
  const QJsonArray three{file(QStringLiteral("a.txt")), file(QStringLiteral("b.txt")),
                         file(QStringLiteral("c.txt"))};
  const auto [bucket, plan] = announceInNewBucket(token, three);
  EXPECT_EQ(plan.value(QStringLiteral("files")).toArray().size(), 3);

  constexpr int kAtOnce = 8;
  std::vector<std::unique_ptr<QNetworkReply>> replies;
  // Long enough for the seal to come between two steps of them.
  constexpr int kOthers = 200;
  QJsonArray others;
  for (int i = 0; i < kOthers; ++i) others.append(file(QStringLiteral("other-%1.txt").arg(i)));
  // Opened before they start: a store that opens clears what it finds left open.
  const dev::DevStore beside(root.file(QStringLiteral("state")));
  for (int i = 0; i < kAtOnce; ++i) replies.emplace_back(postAnnouncement(token, bucket, others));
  // Between two steps a path is taken, yet no reader finds its file.
  ASSERT_TRUE(test::runUntil([&] {
    return beside.read([&](dev::StoreTransaction& t) {
      const QString first = QStringLiteral("other-0.txt");
      const QList<dev::StoredFile> shown = t.files(bucket);
      return t.hasLivePath(bucket, first) &&
             std::none_of(shown.cbegin(), shown.cend(), [&](const auto& f) { return f.path == first; });
    });
  }));
  // Sealed while they go in: what the seal counted is all the bucket ever shows.
  const ParcelmoorAPI::Response sealed =
      call(QStringLiteral("buckets/%1/seal").arg(bucket), "POST", Body::none(), token);
  ASSERT_EQ(sealed.status, 200);
  const QJsonObject counted = QJsonDocument::fromJson(sealed.body).object();
  ASSERT_TRUE(test::runUntil([&] {
    return std::all_of(replies.cbegin(), replies.cend(),
                       [](const auto& reply) { return reply->isFinished(); });
  }));
  int planned = 0;
  for (const auto& reply : replies) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    ASSERT_TRUE(status == 200 || status == 409) << status;
    planned += int(
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("files")).toArray().size());
  }
  EXPECT_LE(planned, kOthers);
  EXPECT_EQ(counted.value(QStringLiteral("missing")).toInteger(), 3 + planned);
  const ParcelmoorAPI::Response again =
      call(QStringLiteral("buckets/%1/seal").arg(bucket), "POST", Body::none(), token);
  EXPECT_EQ(QJsonDocument::fromJson(again.body).object(), counted);
}

// A store that opens in the service's own process takes whatever announcement it finds open for one left
// behind, and removes it with what went in of it. The announcement still going in must not go on as if
// nothing happened: what it adds after that would be shown at once, and its answer would plan files that
// are gone.
TEST_F(DevServiceTest, AnAnnouncementRemovedWhileItGoesInIsAnsweredAsNotTakenAndLeavesNothing) {
  announcedFilesPerStep = 1;
  restartService();
  const QString token = signIn();
  const auto [bucket, plan] = announceInNewBucket(token, {});
  const QString state = root.file(QStringLiteral("state"));
  const dev::DevStore beside(state);
  // Many steps, so the store below opens while they go in.
  constexpr int kFiles = 10000;
  const std::unique_ptr<QNetworkReply> reply =
      postAnnouncement(token, bucket, numberedFiles(kFiles, QStringLiteral(".txt"), 40, QStringLiteral("text/plain")));
  ASSERT_TRUE(test::runUntil([&] {
    return beside.read([&](dev::StoreTransaction& t) { return t.hasLivePath(bucket, QStringLiteral("0.txt")); });
  }));
  dev::DevStore(state).isUsable();
  ASSERT_TRUE(test::runUntil([&] { return reply->isFinished(); }));

  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
  beside.read([&](dev::StoreTransaction& t) {
    EXPECT_EQ(t.files(bucket).size(), 0);
    EXPECT_FALSE(t.hasLivePath(bucket, QStringLiteral("0.txt")));
    EXPECT_FALSE(t.hasLivePath(bucket, QStringLiteral("%1.txt").arg(kFiles - 1)));
    return true;
  });
}

// An announcement that fails halfway and whose removal fails too (the database refusing for a while) is
// removed before the next announcement: its files do not hold their paths until the service restarts.
TEST_F(DevServiceTest, AnAnnouncementThatCouldNotBeRemovedIsRemovedBeforeTheNext) {
  announcedFilesPerStep = 1;
  restartService();
  const QString token = signIn();
  const auto [bucket, plan] = announceInNewBucket(token, {});
  dev::SqliteConnection database(root.file(QStringLiteral("state/state.db")));
  database.execute(
      "CREATE TRIGGER refuse_step BEFORE INSERT ON files WHEN NEW.path = 'refused.txt' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_removal BEFORE DELETE ON open_announcements "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto announce = [&](const QJsonArray& files) {
    const std::unique_ptr<QNetworkReply> reply = postAnnouncement(token, bucket, files);
    EXPECT_TRUE(test::runUntil([&] { return reply->isFinished(); }));
    return std::pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     QJsonDocument::fromJson(reply->readAll()).object());
  };
  const QJsonObject first = fileRequest(QStringLiteral("a.txt"), 40);
  EXPECT_EQ(announce({first, fileRequest(QStringLiteral("refused.txt"), 40)}).first, 503);

  database.execute("DROP TRIGGER refuse_step; DROP TRIGGER refuse_removal;");
  const auto [status, again] = announce({first});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(again.value(QStringLiteral("files")).toArray().size(), 1);
  EXPECT_FALSE(again.contains(QStringLiteral("rejected")));
}

// A connector and a box over it, as the agent registers them.
QJsonObject connectorBody(const QString& connector) {
  return QJsonObject{{QStringLiteral("connectorId"), connector},
                     {QStringLiteral("type"), QStringLiteral("r2")},
                     {QStringLiteral("endpoint"), QStringLiteral("https://acct.r2.example")},
                     {QStringLiteral("bucket"), QStringLiteral("photos")},
                     {QStringLiteral("region"), QStringLiteral("auto")},
                     {QStringLiteral("accessKeyId"), QStringLiteral("AK")},
                     {QStringLiteral("secretAccessKey"), QStringLiteral("SK")}};
}
QJsonObject boxBody(const QString& connector, const QString& idempotencyKey) {
  return QJsonObject{{QStringLiteral("kind"), QStringLiteral("r2")},
                     {QStringLiteral("connectorId"), connector},
                     {QStringLiteral("prefix"), QStringLiteral("2024-03-01 12.00.00/")},
                     {QStringLiteral("manifest"), QString::fromLatin1(QByteArray("sealed").toBase64())},
                     {QStringLiteral("verifierHash"), QString(64, QLatin1Char('a'))},
                     {QStringLiteral("fileCount"), 2},
                     {QStringLiteral("idempotencyKey"), idempotencyKey}};
}

TEST_F(DevServiceTest, ConnectorsAndBoxesAreKeptAndABoxIsRegisteredOnce) {
  const QString token = signIn();
  const QString connector = QStringLiteral("0F8E2A4C-6B1D-4E3F-9A7C-2D5B8E1F4A6C");
  const QJsonObject body = connectorBody(connector);
  const QJsonObject box = boxBody(connector, QStringLiteral("6F1C7A52-0D3B-4E7A-9A51-2B7C1D9E0F11"));

  EXPECT_EQ(call(QStringLiteral("boxes"), "POST", Body::json(box), token).status, 404);
  EXPECT_EQ(call(QStringLiteral("connectors"), "PUT", Body::json(body), token).status, 200);
  const ParcelmoorAPI::Response first = call(QStringLiteral("boxes"), "POST", Body::json(box), token);
  const ParcelmoorAPI::Response again = call(QStringLiteral("boxes"), "POST", Body::json(box), token);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(again.body, first.body);
  const QString url = QJsonDocument::fromJson(first.body).object().value(QStringLiteral("url")).toString();
  const Fetched page = fetch("GET", QUrl(url));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.body.contains("photos"));

  EXPECT_EQ(call(QStringLiteral("connectors/") + connector, "DELETE", Body::none(), token).status, 200);
  EXPECT_EQ(call(QStringLiteral("connectors/") + connector, "DELETE", Body::none(), token).status, 404);
}

// A box's idempotency key is its account's: another account's registration under it is not answered with
// the first box, whose link opens with a password that account never had.
TEST_F(DevServiceTest, AnotherAccountsBoxKeyIsRefusedWithoutItsBox) {
  const QString ada = signIn();
  const QString grace = signIn(QStringLiteral("grace@example.com"));
  const QString adas = QStringLiteral("0F8E2A4C-6B1D-4E3F-9A7C-2D5B8E1F4A6C");
  const QString graces = QStringLiteral("7D3B9E1A-2C4F-4A6B-8E0D-1F5C7A9B3E2D");
  const QString key = QStringLiteral("6F1C7A52-0D3B-4E7A-9A51-2B7C1D9E0F11");
  ASSERT_EQ(call(QStringLiteral("connectors"), "PUT", Body::json(connectorBody(adas)), ada).status, 200);
  ASSERT_EQ(call(QStringLiteral("connectors"), "PUT", Body::json(connectorBody(graces)), grace).status, 200);
  const ParcelmoorAPI::Response first =
      call(QStringLiteral("boxes"), "POST", Body::json(boxBody(adas, key)), ada);
  ASSERT_EQ(first.status, 200);
  const QString boxID = QJsonDocument::fromJson(first.body).object().value(QStringLiteral("id")).toString();

  const ParcelmoorAPI::Response taken =
      call(QStringLiteral("boxes"), "POST", Body::json(boxBody(graces, key)), grace);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(QJsonDocument::fromJson(taken.body).object().value(QStringLiteral("error")).toString(),
            QStringLiteral("IDEMPOTENCY_KEY_TAKEN"));
  EXPECT_FALSE(taken.body.contains(boxID.toUtf8()));
  EXPECT_EQ(call(QStringLiteral("boxes"), "POST", Body::json(boxBody(adas, key)), ada).body, first.body)
      << "the owner's retry still gets its box";
}

// A "Range" header in a unit the service does not know, or one that does not parse, is ignored on every
// route: a file comes whole, a page is always whole, and a part sent with one is stored. A unit written in
// capitals is still bytes.
TEST_F(DevServiceTest, ARangeTheServiceCannotUseIsIgnoredOnEveryRoute) {
  const QString token = signIn();
  const QByteArray bytes = randomBytes(3000);
  const std::optional<ResponseItem> finished =
      sendThroughTheAgent({root.write(QStringLiteral("drop/notes.bin"), bytes)});
  ASSERT_TRUE(finished.has_value());
  const Fetched listing = fetch("GET", finished->url);
  ASSERT_EQ(listing.status, 200);
  const QUrl file =
      service->baseUrl().resolved(QUrl(downloadLinks(listing).value(QStringLiteral("notes.bin"))));
  const QString connector = QStringLiteral("0F8E2A4C-6B1D-4E3F-9A7C-2D5B8E1F4A6C");
  ASSERT_EQ(call(QStringLiteral("connectors"), "PUT", Body::json(connectorBody(connector)), token).status,
            200);
  const ParcelmoorAPI::Response registered =
      call(QStringLiteral("boxes"), "POST",
           Body::json(boxBody(connector, QStringLiteral("6F1C7A52-0D3B-4E7A-9A51-2B7C1D9E0F11"))), token);
  ASSERT_EQ(registered.status, 200);
  const QUrl box(QJsonDocument::fromJson(registered.body).object().value(QStringLiteral("url")).toString());
  const Fetched boxPage = fetch("GET", box);
  ASSERT_EQ(boxPage.status, 200);
  const auto [bucket, plan] =
      announceInNewBucket(token, QJsonArray{fileRequest(QStringLiteral("a.bin"), 36)});
  const QUrl upload(
      plan.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("url")).toString());

  const struct {
    const char* what;
    QUrl url;
    QByteArray whole;
  } targets[] = {{"a file", file, bytes},
                 {"a share page", finished->url, listing.body},
                 {"a box page", box, boxPage.body}};
  for (const QByteArray range : {"items=0-1", "bytes=x-1", "bytes=", "bytes=5-3"}) {
    SCOPED_TRACE(range.toStdString());
    for (const auto& target : targets) {
      SCOPED_TRACE(target.what);
      const Fetched answer = fetch("GET", target.url, {}, {}, {{"Range", range}});
      EXPECT_EQ(answer.status, 200);
      EXPECT_FALSE(answer.headers.contains("content-range"));
      EXPECT_TRUE(answer.body == target.whole) << answer.body.size() << " bytes";
    }
    const Fetched stored =
        fetch("PUT", upload, QByteArray(36, 'x'), "application/octet-stream", {{"Range", range}});
    EXPECT_EQ(stored.status, 200);
    EXPECT_TRUE(stored.headers.contains("etag"));
  }
  const Fetched capitals = fetch("GET", file, {}, {}, {{"Range", "BYTES=5-9"}});
  EXPECT_EQ(capitals.status, 206);
  EXPECT_EQ(capitals.headers.value("content-range"), "bytes 5-9/3000");
  EXPECT_EQ(capitals.body, bytes.mid(5, 5));
}

// Sockets a browser or a probe opened and left: silent ones, and ones that stopped in the middle of a
// request's head. None of them may hold up the agent's requests.
TEST_F(DevServiceTest, IdleConnectionsDoNotHoldUpTheAgentsRequests) {
  const QString token = signIn();
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  int connected = 0;
  for (int i = 0; i < 32; ++i) {
    auto socket = std::make_unique<QTcpSocket>();
    QTcpSocket* opened = socket.get();
    QObject::connect(opened, &QTcpSocket::connected, opened, [opened, i, &connected] {
      ++connected;
      if (i % 2 == 0) opened->write("GET /api/me HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    });
    socket->connectToHost(QHostAddress::LocalHost, quint16(service->baseUrl().port()));
    idle.push_back(std::move(socket));
  }
  // The service drops a silent one after a second; by then it must have been taken.
  ASSERT_TRUE(test::runUntil([&] { return connected == 32; }, 30s));

  QElapsedTimer answered;
  answered.start();
  EXPECT_EQ(call(QStringLiteral("me"), "GET", Body::none(), token).status, 200);
  // Served at once, it takes milliseconds; behind the idle sockets it took seconds for each few of them.
  EXPECT_LT(answered.elapsed(), 3000);
  idle.clear();  // closed, so stopping the service does not wait for their time-outs
}

// The sync rules run on the account's records as the store keeps them: a pairing answered before a restart
// is handed over after it, and a refused request changes nothing.
TEST_F(DevServiceTest, SyncedCopiesAndPairingsAreKeptAcrossARestart) {
  const QString token = signIn();
  const auto sync = [&](const QString& path, const QByteArray& method, const QJsonObject& body = {}) {
    return call(QStringLiteral("sync/") + path, method, body.isEmpty() ? Body::none() : Body::json(body),
                token);
  };
  const QJsonObject first{{QStringLiteral("blob"), QStringLiteral("b25l")}, {QStringLiteral("version"), 0}};
  EXPECT_EQ(sync(QStringLiteral("uploaders"), "PUT", first).status, 200);
  EXPECT_EQ(sync(QStringLiteral("uploaders"), "PUT", first).status, 409);
  EXPECT_EQ(
      sync(QStringLiteral("pairings"), "POST", {{QStringLiteral("salt"), QStringLiteral("c2FsdA==")}}).status,
      201);
  const QJsonObject answer{{QStringLiteral("publicKey"), QStringLiteral("cGs=")},
                           {QStringLiteral("mac"), QStringLiteral("bWFj")},
                           {QStringLiteral("salt"), QStringLiteral("c2FsdA==")}};
  EXPECT_EQ(sync(QStringLiteral("pairings"), "PUT", answer).status, 200);

  restartService();
  EXPECT_EQ(QJsonDocument::fromJson(sync(QStringLiteral("uploaders"), "GET").body).object(),
            (QJsonObject{{QStringLiteral("blob"), QStringLiteral("b25l")}, {QStringLiteral("version"), 1}}));
  EXPECT_EQ(sync(QStringLiteral("pairings"), "PUT", answer).status, 409) << "answered before the restart";
  const QJsonObject handover{{QStringLiteral("senderPublicKey"), QStringLiteral("cGs=")},
                             {QStringLiteral("handover"), QStringLiteral("aA==")},
                             {QStringLiteral("nonce"), QStringLiteral("bg==")}};
  EXPECT_EQ(sync(QStringLiteral("pairings"), "PUT", handover).status, 200);
  const ParcelmoorAPI::Response claimed = sync(QStringLiteral("pairings/claim"), "POST");
  EXPECT_EQ(claimed.status, 200);
  EXPECT_EQ(QJsonDocument::fromJson(claimed.body).object(), handover);
  EXPECT_EQ(sync(QStringLiteral("pairings/claim"), "POST").status, 410) << "handed out once";
}

// A state folder as the service kept it in one JSON file, with a developer's account signed in, a finished
// share of one file, a synced copy, a connector and a box.
class EarlierStateTest : public DevServiceTest {
 protected:
  EarlierStateTest() : DevServiceTest(false) {
    copyIntoState(QStringLiteral("earlier-state"));
    startService();
  }

  // Copies the folder `name` of this test's sources into the state folder.
  void copyIntoState(const QString& name) {
    const QString earlier = QStringLiteral(PARCELMOOR_SOURCE_DIR "/tests/tools/devservice/") + name;
    QDirIterator files(earlier, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString file = files.next();
      QFile source(file);
      EXPECT_TRUE(source.open(QIODevice::ReadOnly));
      root.write(QStringLiteral("state/") + QDir(earlier).relativeFilePath(file), source.readAll());
    }
  }

  QJsonObject syncedCopy(const QString& token) {
    return QJsonDocument::fromJson(call(QStringLiteral("sync/uploaders"), "GET", Body::none(), token).body)
        .object();
  }

  static inline const QString kToken = QStringLiteral("dev-session-c3b29939a84f46d8aa93f954bdc7ba7d");
  static inline const QString kBucket = QStringLiteral("bucket-c84d773a355f4eb590bca5ea8e23beb2");
  static inline const QString kBox = QStringLiteral("box-05f95160e0a94610a9f90d41f53e7d74");
};

TEST_F(EarlierStateTest, AccountsSharesAndSyncedCopiesSurviveTheMoveIntoTheDatabase) {
  const auto check = [&] {
    DeviceFlow flow(*api);
    EXPECT_EQ(test::wait(flow.session(kToken)), QStringLiteral("ada@example.com"));
    EXPECT_TRUE(test::wait(flow.isSubscribed(kToken)));

    const Fetched listing = fetch("GET", QStringLiteral("/s/") + kBucket);
    ASSERT_EQ(listing.status, 200);
    // The earlier service kept no seal time.
    EXPECT_TRUE(listing.body.contains("<p>1 file, from a bucket opened ")) << listing.body.toStdString();
    static const QRegularExpression kEntry(QStringLiteral("<a href=\"([^\"]+)\">notes.txt</a>"));
    const QRegularExpressionMatch entry = kEntry.match(QString::fromUtf8(listing.body));
    ASSERT_TRUE(entry.hasMatch()) << listing.body.toStdString();
    EXPECT_EQ(fetch("GET", entry.captured(1)).body, QByteArray("Kept across the upgrade.\n"));

    const QJsonObject copy =
        QJsonDocument::fromJson(call(QStringLiteral("sync/uploaders"), "GET", Body::none(), kToken).body)
            .object();
    EXPECT_EQ(copy.value(QStringLiteral("version")).toInt(), 1);
    EXPECT_EQ(copy.value(QStringLiteral("blob")).toString(), QStringLiteral("c2VhbGVkIHNldHRpbmdz"));

    const Fetched box = fetch("GET", QStringLiteral("/b/") + kBox);
    EXPECT_EQ(box.status, 200);
    EXPECT_TRUE(box.body.contains("photos"));
  };
  check();
  // The carried-over connector is its account's: another one cannot point the box elsewhere.
  QJsonObject elsewhere = connectorBody(QStringLiteral("0F8E2A4C-6B1D-4E3F-9A7C-2D5B8E1F4A6C"));
  elsewhere.insert(QStringLiteral("bucket"), QStringLiteral("elsewhere"));
  const QString grace = signIn(QStringLiteral("grace@example.com"));
  EXPECT_EQ(call(QStringLiteral("connectors"), "PUT", Body::json(elsewhere), grace).status, 409);
  check();
  const QString state = root.file(QStringLiteral("state"));
  EXPECT_FALSE(QFile::exists(state + QStringLiteral("/state.json")));
  EXPECT_EQ(QDir(state).entryList({QStringLiteral("state.json.migrated-*")}, QDir::Files).size(), 1);

  // What changes after the move is kept from then on, and the share stays.
  const QJsonObject newer{{QStringLiteral("blob"), QStringLiteral("bmV3ZXI=")},
                          {QStringLiteral("version"), 1}};
  EXPECT_EQ(call(QStringLiteral("sync/uploaders"), "PUT", Body::json(newer), kToken).status, 200);
  restartService();
  EXPECT_EQ(QJsonDocument::fromJson(call(QStringLiteral("sync/uploaders"), "GET", Body::none(), kToken).body)
                .object()
                .value(QStringLiteral("version"))
                .toInt(),
            2);
  EXPECT_EQ(fetch("GET", QStringLiteral("/s/") + kBucket).status, 200);
}

// The state folder is shared by every build run on it. An earlier build run after the move found no
// "state.json", began afresh, and wrote what it did into a new one: another account signed in and shared a
// file, and synced copies of both accounts. All of it is carried over, except where the database holds
// something newer, which stays.
TEST_F(EarlierStateTest, AStateTheEarlierServiceWroteAfterTheMoveIsCarriedOverToo) {
  const QJsonObject newer{{QStringLiteral("blob"), QStringLiteral("bmV3ZXI=")},
                          {QStringLiteral("version"), 1}};
  ASSERT_EQ(call(QStringLiteral("sync/uploaders"), "PUT", Body::json(newer), kToken).status, 200);
  api.reset();
  service.reset();
  copyIntoState(QStringLiteral("earlier-state-after-move"));
  startService();

  const QString later = QStringLiteral("dev-session-5e0c1a7b9f2d4e6a8c3b1d7f9e2a4c6b");
  DeviceFlow flow(*api);
  EXPECT_EQ(test::wait(flow.session(later)), QStringLiteral("grace@example.com"));
  const Fetched listing = fetch("GET", QStringLiteral("/s/bucket-9a41e7c2d35b4f08a6e1c47b2f9d03e5"));
  ASSERT_EQ(listing.status, 200);
  static const QRegularExpression kEntry(QStringLiteral("<a href=\"([^\"]+)\">notes again.txt</a>"));
  const QRegularExpressionMatch entry = kEntry.match(QString::fromUtf8(listing.body));
  ASSERT_TRUE(entry.hasMatch()) << listing.body.toStdString();
  EXPECT_EQ(fetch("GET", entry.captured(1)).body, QByteArray("Kept across the upgrade.\n"));
  EXPECT_EQ(syncedCopy(later).value(QStringLiteral("version")).toInt(), 3);

  EXPECT_EQ(test::wait(flow.session(kToken)), QStringLiteral("ada@example.com"));
  EXPECT_EQ(fetch("GET", QStringLiteral("/s/") + kBucket).status, 200);
  EXPECT_EQ(syncedCopy(kToken), (QJsonObject{{QStringLiteral("blob"), QStringLiteral("bmV3ZXI=")},
                                             {QStringLiteral("version"), 2}}));

  const QString state = root.file(QStringLiteral("state"));
  EXPECT_FALSE(QFile::exists(state + QStringLiteral("/state.json")));
  EXPECT_EQ(QDir(state).entryList({QStringLiteral("state.json.migrated-*")}, QDir::Files).size(), 2);
}

// Two services on one port would each take some of the agent's connections, and each keep only the
// uploads it happened to receive.
TEST_F(DevServiceTest, ASecondServiceCannotTakeThePortTheFirstListensOn) {
  const QString token = signIn();
  dev::DevService second(dev::DevService::Options{root.file(QStringLiteral("second")),
                                                  quint16(service->baseUrl().port()), kPartSize});
  EXPECT_FALSE(second.start());
  EXPECT_TRUE(second.failure().contains(QString::number(service->baseUrl().port())))
      << second.failure().toStdString();
  EXPECT_TRUE(second.failure().contains(QStringLiteral("in use"))) << second.failure().toStdString();

  // Every request still reaches the first one, which knows the session.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(call(QStringLiteral("me"), "GET", Body::none(), token).status, 200) << "request " << i;
}

// A free port nobody listens on now.
quint16 freePort() {
  QTcpServer probe;
  EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
  return probe.serverPort();
}

// Every link names the service's port. A service started again on its state folder listens where the first
// one did, so the links made before still open; with that port taken it does not start, and a run on a port
// given for it leaves the folder's own port as it was.
TEST_F(DevServiceTest, ShareLinksOpenAfterARestartOnThePortTheyWereMadeOn) {
  const QString token = signIn();
  const auto [bucket, plan] = announceInNewBucket(token, {});
  const QUrl link(seal(token, bucket).value(QStringLiteral("url")).toString());
  ASSERT_EQ(fetch("GET", link).status, 200);

  // The preferred port, free or not, comes after the one last listened on.
  for (const bool preferredFree : {true, false}) {
    SCOPED_TRACE(preferredFree ? "another preferred port free" : "another preferred port taken");
    QTcpServer holder;
    preferredPort = freePort();
    if (!preferredFree) {
      ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, preferredPort));
    }
    restartService();
    EXPECT_EQ(service->baseUrl().port(), link.port());
    EXPECT_EQ(fetch("GET", link).status, 200);
  }

  api.reset();
  service.reset();
  const QString state = root.file(QStringLiteral("state"));
  {
    // Taken by another program meanwhile: the service does not start rather than hand out links elsewhere.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, quint16(link.port())));
    dev::DevService beside(dev::DevService::Options{state, 0, kPartSize});
    EXPECT_FALSE(beside.start());
    EXPECT_TRUE(beside.linksPortTaken());
    EXPECT_EQ(beside.failure(),
              QStringLiteral("another program listens on 127.0.0.1:%1, the port of every link "
                             "this state folder's service hands out")
                  .arg(link.port()));

    // Run on a port of its own meanwhile.
    const quint16 elsewhere = freePort();
    dev::DevService onItsOwn(dev::DevService::Options{state, elsewhere, kPartSize});
    ASSERT_TRUE(onItsOwn.start()) << onItsOwn.failure().toStdString();
    EXPECT_EQ(onItsOwn.baseUrl().port(), elsewhere);
    EXPECT_FALSE(onItsOwn.linksPortTaken());
  }
  startService();
  EXPECT_EQ(service->baseUrl().port(), link.port());
  EXPECT_EQ(fetch("GET", link).status, 200);
}

// A state folder whose service never listened takes the preferred port, when it is free.
TEST(DevService, AFolderNewToTheServiceTakesThePreferredPort) {
  test::TempRoot root;
  const quint16 preferred = freePort();
  dev::DevService service(
      dev::DevService::Options{root.file(QStringLiteral("state")), 0, 1024, 100, preferred});
  ASSERT_TRUE(service.start());
  EXPECT_EQ(service.baseUrl().port(), preferred);
}

TEST(DevService, DoesNotStartWithoutAPlaceForItsState) {
  test::TempRoot root;
  const QString occupied = root.write(QStringLiteral("state"), "a file where the folder should be");
  dev::DevService service(dev::DevService::Options{occupied, 0, 1024});
  EXPECT_FALSE(service.start());
}

}  // namespace
}  // namespace pm
