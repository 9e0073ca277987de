#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include "ManifestReader.h"
#include "S3UploaderRig.h"
#include "core/Identifiers.h"
#include "support/EarlyAnswerServer.h"
#include "support/FakeUploadServer.h"
#include "support/RawHttpServer.h"
#include "support/UnansweredStorage.h"

namespace pm {
namespace {

using test::failureOf;
using test::FakeUploadServer;

const QByteArray kS3Namespace = "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"";
// The user metadata an object keeps the mark of the write that made it under.
const QString kMarkHeader = QStringLiteral("x-amz-meta-parcelmoor-write");

// The storage service is a scripted HTTP server here; the uploads against a real S3 peer are elsewhere.
class CustomS3UploaderTest : public testing::Test {
 protected:
  std::unique_ptr<CustomS3Uploader> uploader(qint64 partSize = test::S3UploaderRig::kDefaultPartSize,
                                             qint64 threshold = test::S3UploaderRig::kDefaultThreshold) {
    return rig_.uploader(clock_, partSize, threshold);
  }

  // The path the storage server sees for an object key.
  static QString objectPath(const QString& key) { return QStringLiteral("/bucket/") + key; }

  QStringList storageLog() const {
    QStringList lines;
    for (const FakeUploadServer::Request& request : storage_.requests())
      lines.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    return lines;
  }

  FakeUploadServer storage_;
  test::S3UploaderRig rig_{storage_.url(QString()).toString()};
  test::ManualClock clock_;
};

// ---- registering --------------------------------------------------------------------------------------

TEST_F(CustomS3UploaderTest, KeysLiveInOneTimestampedFolderAndRepeatedPathsAreNumbered) {
  auto s3 = uploader();
  const QString folder =
      QStringLiteral("photos/") + clock_.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss/"));
  EXPECT_EQ(s3->folder(), folder);

  const QList<UploadUnit> units{rig_.unit(QStringLiteral("a/b.txt"), "1"), rig_.unit(QStringLiteral("a/b.txt"), "2"),
                                rig_.unit(QStringLiteral("a/b.txt"), "3")};
  const Registration registration = test::wait(s3->registerUnits(units));

  ASSERT_EQ(registration.destinations.size(), 3);
  EXPECT_TRUE(registration.refused.isEmpty());
  const QStringList keys{folder + QStringLiteral("a/b.txt"), folder + QStringLiteral("a/b 2.txt"),
                         folder + QStringLiteral("a/b 3.txt")};
  QSet<QString> marks;
  for (int i = 0; i < 3; ++i) {
    const UploadDestination& destination = registration.destinations[i];
    EXPECT_EQ(destination.unitID, units[i].id);
    EXPECT_EQ(destination.method, QStringLiteral("PUT"));
    EXPECT_EQ(destination.url.path(), objectPath(keys[i]));
    // Each write carries a mark of its own, 128 random bits, which the object keeps.
    const QString mark = destination.headers.value(kMarkHeader);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(mark).hasMatch())
        << mark.toStdString();
    marks.insert(mark);
    EXPECT_EQ(destination.headers,
              (QMap<QString, QString>{{QStringLiteral("Content-Type"), QStringLiteral("text/plain")},
                                      {QStringLiteral("If-None-Match"), QStringLiteral("*")},
                                      {kMarkHeader, mark}}));
    const QUrlQuery query(destination.url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("X-Amz-Expires")), QStringLiteral("21600"));
    // The condition that keeps an object from being replaced, and the mark, are signed: no request can go
    // without them.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("X-Amz-SignedHeaders"), QUrl::FullyDecoded),
              QStringLiteral("host;if-none-match;x-amz-meta-parcelmoor-write"));
    EXPECT_TRUE(query.hasQueryItem(QStringLiteral("X-Amz-Signature")));
  }
  EXPECT_EQ(marks.size(), 3);

  // A withdrawn unit's key stays taken.
  test::wait(s3->withdraw({units[0]}));
  const Registration later = test::wait(s3->registerUnits({rig_.unit(QStringLiteral("a/b.txt"), "4")}));
  ASSERT_EQ(later.destinations.size(), 1);
  EXPECT_EQ(later.destinations[0].url.path(), objectPath(folder + QStringLiteral("a/b 4.txt")));
}

// The next bucket can open in the second the last one opened in (files sent while a bucket finishes go
// straight into the next one): its keys must still be its own.
TEST_F(CustomS3UploaderTest, BucketsOfOneSecondOnThisComputerGetFoldersOfTheirOwn) {
  const QString second = clock_.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
  for (const UploaderConfig::Kind kind : {UploaderConfig::Kind::customS3, UploaderConfig::Kind::r2}) {
    SCOPED_TRACE(rawValue(kind).toStdString());
    test::S3UploaderRig rig(storage_.url(QString()).toString(), QStringLiteral("bucket-") + rawValue(kind));
    rig.config.kind = kind;
    auto first = rig.uploader(clock_);
    auto next = rig.uploader(clock_);
    auto third = rig.uploader(clock_);
    EXPECT_EQ(first->folder(), QStringLiteral("photos/") + second + QLatin1Char('/'));
    EXPECT_EQ(next->folder(), QStringLiteral("photos/") + second + QStringLiteral(" 2/"));
    EXPECT_EQ(third->folder(), QStringLiteral("photos/") + second + QStringLiteral(" 3/"));

    // Another connection to the same bucket and folder shares them; another bucket has its own.
    UploaderConfig sameBucket = rig.config;
    sameBucket.id = QUuid::createUuid();
    S3Credentials::save(rig.harness.keychain, rig.credentials, sameBucket.id);
    UploaderConfig otherBucket = rig.config;
    otherBucket.bucketName += QStringLiteral("-other");
    const auto make = [&](const UploaderConfig& config) {
      return std::make_unique<CustomS3Uploader>(config, rig.kDefaultPartSize, rig.kDefaultThreshold,
                                                rig.harness.network, rig.harness.api, rig.harness.keychain,
                                                rig.defaults, rig.folders, clock_);
    };
    EXPECT_EQ(make(sameBucket)->folder(), QStringLiteral("photos/") + second + QStringLiteral(" 4/"));
    EXPECT_EQ(make(otherBucket)->folder(), QStringLiteral("photos/") + second + QLatin1Char('/'));

    // A new second takes its plain folder again.
    test::ManualClock later(clock_.now().addSecs(1));
    EXPECT_EQ(rig.uploader(later)->folder(),
              QStringLiteral("photos/") +
                  later.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss/")));

    // Each bucket's keys and signed addresses lie in its own folder.
    const UploadUnit unit = rig.unit(QStringLiteral("same name.txt"), "x");
    const QString firstPath = test::wait(first->registerUnits({unit})).destinations.value(0).url.path();
    const QString nextPath = test::wait(next->registerUnits({unit})).destinations.value(0).url.path();
    EXPECT_TRUE(firstPath.endsWith(QStringLiteral("/") + second + QStringLiteral("/same name.txt")))
        << firstPath.toStdString();
    EXPECT_TRUE(nextPath.endsWith(QStringLiteral("/") + second + QStringLiteral(" 2/same name.txt")))
        << nextPath.toStdString();
  }
}

TEST_F(CustomS3UploaderTest, WithoutAKeyPairNothingIsRegistered) {
  S3Credentials::save(rig_.harness.keychain, std::nullopt, rig_.config.id);
  const UploadError error = failureOf(uploader()->registerUnits({rig_.unit(QStringLiteral("a.txt"), "a")}));
  EXPECT_EQ(error.kind(), UploadError::Kind::rejected);
  EXPECT_EQ(error.message(), QStringLiteral("Add an access key and secret to this connection in Settings."));
}

TEST_F(CustomS3UploaderTest, AnUnaddressableEndpointRefusesEachUnitButStillTakesItsKey) {
  rig_.config.endpoint = QStringLiteral("https://");
  auto s3 = uploader();
  const QList<UploadUnit> units{rig_.unit(QStringLiteral("a.txt"), "1"), rig_.unit(QStringLiteral("a.txt"), "2")};
  const Registration registration = test::wait(s3->registerUnits(units));

  EXPECT_TRUE(registration.destinations.isEmpty());
  ASSERT_EQ(registration.refused.size(), 2);
  for (const UploadUnit& unit : units) {
    ASSERT_TRUE(registration.refused.contains(unit.id));
    EXPECT_EQ(registration.refused.find(unit.id)->message(),
              QStringLiteral("The endpoint or bucket name could not be read as an address."));
  }
  EXPECT_EQ(s3->uniqueKey(QStringLiteral("a.txt")), s3->folder() + QStringLiteral("a 3.txt"));
}

// ---- single uploads -----------------------------------------------------------------------------------

TEST_F(CustomS3UploaderTest, ASmallFileGoesInOnePutWithItsContentType) {
  auto s3 = uploader();
  const UploadUnit unit = rig_.unit(QStringLiteral("notes.txt"), "hello, bucket");
  const Registration registration = test::wait(s3->registerUnits({unit}));
  std::vector<double> progress;
  test::wait(s3->upload(unit, registration.destinations.value(0), [&](double f) { progress.push_back(f); }, {}));

  const QString path = objectPath(s3->folder() + QStringLiteral("notes.txt"));
  EXPECT_EQ(storageLog(), QStringList{QStringLiteral("PUT ") + path});
  EXPECT_EQ(storage_.lastBody(path), QByteArray("hello, bucket"));
  EXPECT_EQ(storage_.requests().value(0).headers.value("content-type"), QByteArray("text/plain"));
  EXPECT_EQ(storage_.requests().value(0).headers.value("authorization"), QByteArray());
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(CustomS3UploaderTest, AFailedPutTellsWhatTheStatusMeans) {
  const std::pair<int, const char*> cases[] = {
      {404, "The bucket was not found. Check its name and the endpoint."},
      {403, "The bucket refused the request. Check the access key, the secret and its permissions."},
      {301, "The bucket did not accept the request. Check the region and the endpoint."},
      {307, "The bucket did not accept the request. Check the region and the endpoint."},
      {400, "The bucket did not accept the request. Check the region and the endpoint."},
      {500, "The storage service responded with HTTP 500."},
  };
  auto s3 = uploader();
  for (const auto& [status, text] : cases) {
    const UploadUnit unit = rig_.unit(QStringLiteral("f.bin"), "x");
    const Registration registration = test::wait(s3->registerUnits({unit}));
    storage_.setStatus(registration.destinations.value(0).url.path(), status);
    const UploadError error = failureOf(s3->upload(unit, registration.destinations.value(0), {}, {}));
    EXPECT_EQ(error.kind(), UploadError::Kind::rejected) << status;
    EXPECT_EQ(error.message().toStdString(), text);
    EXPECT_EQ(s3StatusMessage(status).toStdString(), text);
  }
}

TEST_F(CustomS3UploaderTest, ARedirectIsReportedAndNeverFollowed) {
  const std::pair<int, const char*> cases[] = {
      {301, "The bucket did not accept the request. Check the region and the endpoint."},
      {302, "The storage service responded with HTTP 302."},
      {303, "The storage service responded with HTTP 303."},
      {307, "The bucket did not accept the request. Check the region and the endpoint."},
  };
  storage_.setStatus(QStringLiteral("/elsewhere"), 200);
  FakeUploadServer::Answer redirect;
  redirect.headers.insert("Location", storage_.url(QStringLiteral("/elsewhere")).toEncoded());
  auto s3 = uploader();
  for (const auto& [status, text] : cases) {
    redirect.status = status;
    const UploadUnit unit = rig_.unit(QStringLiteral("f.bin"), "x");
    const UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);
    storage_.setAnswer(destination.url.path(), redirect);
    const UploadError put = failureOf(s3->upload(unit, destination, {}, {}));
    EXPECT_EQ(put.message().toStdString(), text) << "PUT " << status;

    const UploadError control = failureOf(s3->s3Request(QStringLiteral("POST"), destination.url, {}, QByteArray("<x/>")));
    EXPECT_EQ(control.message().toStdString(), text) << "POST " << status;
  }
  for (const FakeUploadServer::Request& request : storage_.requests()) EXPECT_NE(request.path, QStringLiteral("/elsewhere"));
}

// How S3 refuses a large PUT with a bad signature: the error document right after the header, then the
// connection reset on the body still under way. Qt drops that answer; the user still gets its words.
TEST_F(CustomS3UploaderTest, ARefusalBeforeTheBodyIsInIsReportedInTheStorageServicesWords) {
  const QByteArray document = "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we "
                              "calculated does not match the signature you provided.</Message></Error>";
  test::EarlyAnswerServer refusing("HTTP/1.1 403 Forbidden\r\nContent-Type: application/xml\r\nContent-Length: " +
                                   QByteArray::number(document.size()) + "\r\nConnection: close\r\n\r\n" + document);
  test::EarlyAnswerServer silent{QByteArray()};
  const QByteArray taken =
      "<Error><Code>PreconditionFailed</Code><Message>At least one of the pre-conditions you "
      "specified did not hold</Message></Error>";
  test::EarlyAnswerServer occupied(
      "HTTP/1.1 412 Precondition Failed\r\nContent-Type: application/xml\r\nContent-Length: " +
      QByteArray::number(taken.size()) + "\r\nConnection: close\r\n\r\n" + taken);
  const std::pair<test::EarlyAnswerServer*, const char*> cases[] = {
      {&refusing, "The request signature we calculated does not match the signature you provided."},
      {&occupied,
       "The bucket already holds a file under this name. It was left as it is, and this file was not "
       "stored."},
      {&silent,
       "The storage service closed the connection without an answer, as it does when it refuses an "
       "upload. Check the access key, the secret, the region and the bucket's permissions."},
  };
  for (const auto& [server, text] : cases) {
    rig_.config.endpoint = server->url(QString()).toString();
    auto s3 = uploader();
    const UploadUnit unit = rig_.unit(QStringLiteral("one.bin"), test::patternBytes(32 * 1024 * 1024));
    const UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);

    const UploadError error = failureOf(s3->upload(unit, destination, {}, {}));
    EXPECT_EQ(error.message().toStdString(), text);
    EXPECT_NE(error.message(), QStringLiteral("Unknown error"));
  }
  // The upload and then its header alone, never a third time.
  EXPECT_EQ(refusing.requestCount(), 2);
}

TEST_F(CustomS3UploaderTest, AFileThatChangedSizeSinceRegistrationIsNeverSent) {
  struct Case {
    const char* name;
    qint64 threshold;  // 0: the file goes multipart
    QByteArray nowHolds;
  };
  const Case cases[] = {
      {"single put, grown", test::S3UploaderRig::kDefaultThreshold, "registered+more"},
      {"single put, shrunk", test::S3UploaderRig::kDefaultThreshold, "reg"},
      {"multipart, grown", 0, "registered+more"},
      {"multipart, shrunk", 0, "reg"},
  };
  for (const Case& c : cases) {
    auto s3 = uploader(4, c.threshold);
    const UploadUnit unit = rig_.unit(QStringLiteral("f.bin"), "registered");
    const Registration registration = test::wait(s3->registerUnits({unit}));
    QFile file(unit.url);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.nowHolds);
    file.close();

    const UploadError error = failureOf(s3->upload(unit, registration.destinations.value(0), {}, {}));
    EXPECT_EQ(error.message(), QStringLiteral("This file changed while it was being uploaded.")) << c.name;
  }
  EXPECT_TRUE(storage_.requests().isEmpty());
}

TEST_F(CustomS3UploaderTest, AStartWithoutAnUploadIdFailsWithoutAnAbort) {
  auto s3 = uploader(4, 4);
  const UploadUnit unit = rig_.unit(QStringLiteral("big.bin"), "0123456789");
  const Registration registration = test::wait(s3->registerUnits({unit}));
  const QString path = registration.destinations.value(0).url.path();
  storage_.setAnswer(path, {200, {}, "<InitiateMultipartUploadResult " + kS3Namespace + "/>", {}});

  const UploadError error = failureOf(s3->upload(unit, registration.destinations.value(0), {}, {}));
  EXPECT_EQ(error.kind(), UploadError::Kind::transport);
  EXPECT_EQ(error.message(), QStringLiteral("The storage service did not start a multipart upload."));
  EXPECT_EQ(storageLog(), QStringList{QStringLiteral("POST ") + path});
  EXPECT_FALSE(s3->hasOpenMultipart(unit.id));
}

// ---- control requests ---------------------------------------------------------------------------------

TEST_F(CustomS3UploaderTest, ControlRequestsTurnS3ErrorsIntoTheirMessages) {
  struct Case {
    const char* name;
    FakeUploadServer::Answer answer;
    const char* failure;  // nullptr: the body comes back
  };
  const Case cases[] = {
      {"plain success", {200, {}, "<Done/>", {}}, nullptr},
      {"error document in a success",
       {200, {}, "<Error><Code>InternalError</Code><Message>Please try again.</Message></Error>", {}},
       "Please try again."},
      {"error code alone in a success", {200, {}, "<Error><Code>SlowDown</Code></Error>", {}}, "SlowDown"},
      {"status without a body", {403, {}, {}, {}},
       "The bucket refused the request. Check the access key, the secret and its permissions."},
      {"status with a namespaced message",
       {503, {}, "<Error " + kS3Namespace + "><Code>SlowDown</Code><Message>Reduce your rate.</Message></Error>", {}},
       "Reduce your rate."},
      {"status with a code only", {409, {}, "<Error><Code>Busy</Code></Error>", {}},
       "The storage service responded with HTTP 409."},
  };
  auto s3 = uploader();
  const QUrl object = storage_.url(QStringLiteral("/bucket/k"));
  for (const Case& c : cases) {
    storage_.setAnswer(QStringLiteral("/bucket/k"), c.answer);
    if (!c.failure) {
      EXPECT_EQ(test::wait(s3->s3Request(QStringLiteral("DELETE"), object, {})), c.answer.body) << c.name;
      continue;
    }
    const UploadError error = failureOf(s3->s3Request(QStringLiteral("POST"), object, {}, QByteArray("<x/>")));
    EXPECT_EQ(error.kind(), UploadError::Kind::rejected) << c.name;
    EXPECT_EQ(error.message().toStdString(), c.failure) << c.name;
  }
  const FakeUploadServer::Request sent = storage_.requests().last();
  EXPECT_EQ(sent.headers.value("content-type"), QByteArray("application/xml"));
  EXPECT_EQ(sent.body, QByteArray("<x/>"));
}

TEST_F(CustomS3UploaderTest, AControlRequestWithoutAnAnswerIsATransportFailure) {
  auto s3 = uploader();
  s3->setRequestTimeout(std::chrono::milliseconds(100));
  storage_.setAnswer(QStringLiteral("/bucket/slow"), {200, {}, {}, std::chrono::seconds(5)});
  const UploadError slow = failureOf(s3->s3Request(QStringLiteral("DELETE"), storage_.url(QStringLiteral("/bucket/slow")), {}));
  EXPECT_EQ(slow.kind(), UploadError::Kind::transport);
  EXPECT_EQ(slow.message(), QStringLiteral("The request timed out."));

  const UploadError refused =
      failureOf(s3->s3Request(QStringLiteral("DELETE"), QUrl(QStringLiteral("http://127.0.0.1:1/bucket/k")), {}));
  EXPECT_EQ(refused.kind(), UploadError::Kind::transport);

  // A success whose body breaks off is no answer: a completion's failure comes in the body of a 200.
  test::RawHttpServer brokenOff(
      {"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 200\r\n\r\n"
       "<CompleteMultipartUploadResult>"});
  const UploadError cut = failureOf(s3->s3Request(
      QStringLiteral("POST"), brokenOff.url(QStringLiteral("/bucket/k")), {}, QByteArray("<x/>")));
  EXPECT_EQ(cut.kind(), UploadError::Kind::transport);
  EXPECT_EQ(brokenOff.requestCount(), 1);

  auto token = makeCancelToken();
  token->cancel();
  const UploadError cancelled =
      failureOf(s3->s3Request(QStringLiteral("DELETE"), storage_.url(QStringLiteral("/bucket/k")), {}, {}, token));
  EXPECT_EQ(cancelled.kind(), UploadError::Kind::cancelled);
}

TEST(S3Xml, FindsTheFirstElementByLocalNameInAWellFormedDocument) {
  const QByteArray initiated = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult " +
                               kS3Namespace + "><Bucket>b</Bucket><UploadId>VXBsb2FkSUQ</UploadId></InitiateMultipartUploadResult>";
  EXPECT_EQ(xmlValue(u"UploadId", initiated), QStringLiteral("VXBsb2FkSUQ"));
  EXPECT_EQ(xmlValue(u"Code", "<a><Code>One</Code><Code>Two</Code></a>"), QStringLiteral("One"));
  EXPECT_EQ(xmlValue(u"Message", "<a><Message>Mixed <b>text</b> here</Message></a>"), QStringLiteral("Mixed text here"));
  EXPECT_EQ(xmlValue(u"Code", "<a><Code/></a>"), QString());
  EXPECT_EQ(xmlValue(u"Code", "<a><Other>x</Other></a>"), std::nullopt);
  EXPECT_EQ(xmlValue(u"Code", "<a><Code>cut</Code>"), std::nullopt);
  EXPECT_EQ(xmlValue(u"Code", "not xml"), std::nullopt);
  EXPECT_EQ(xmlValue(u"Code", QByteArray()), std::nullopt);
}

// ---- withdrawing --------------------------------------------------------------------------------------

// Whatever is under a unit's key without its own upload having stored it belongs to someone else: a
// bucket of the same folder on another computer, or the bucket owner. What the upload stored is removed
// only while it still carries the upload's mark: it may have been replaced since, by the same bytes even.
TEST_F(CustomS3UploaderTest, WithdrawingRemovesOnlyWhatTheUnitsOwnUploadStored) {
  struct Case {
    const char* name;
    int answer;  // the PUT's status; 0: never uploaded
    std::optional<QByteArray> markThen;  // the mark a HEAD tells at the withdrawal; nothing: the one stored
    bool deleted;
  };
  const Case cases[] = {
      {"never-uploaded", 0, {}, false},
      {"stored", 200, {}, true},
      {"stored-then-replaced", 200, QByteArray("0123456789abcdef0123456789abcdef"), false},
      {"stored-then-replaced-unmarked", 200, QByteArray(), false},
      {"refused", 500, {}, false},
      {"another-object-there", 412, {}, false},
  };
  auto s3 = uploader();
  for (const Case& c : cases) {
    const UploadUnit unit = rig_.unit(QString::fromLatin1(c.name) + QStringLiteral(".txt"), "u");
    const UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);
    const QString path = destination.url.path();
    if (c.answer) {
      storage_.setStatus(path, c.answer);
      try {
        test::wait(s3->upload(unit, destination, {}, {}));
      } catch (const UploadError&) {
      }
    }
    if (c.markThen) {
      FakeUploadServer::Answer replaced;
      if (!c.markThen->isEmpty()) replaced.headers.insert(kMarkHeader.toLatin1(), *c.markThen);
      storage_.setHeadAnswer(path, replaced);
    }
    const qsizetype before = storage_.requests().size();
    test::wait(s3->withdraw({unit, unit}));
    const QStringList sent = storageLog().mid(before);
    const QStringList looked = c.answer == 200 ? QStringList{QStringLiteral("HEAD ") + path} : QStringList();
    EXPECT_EQ(sent, c.deleted ? looked + QStringList{QStringLiteral("DELETE ") + path} : looked) << c.name;

    // A withdrawn unit stores nothing any more.
    EXPECT_EQ(failureOf(s3->upload(unit, destination, {}, {})).kind(), UploadError::Kind::notRegistered)
        << c.name;
    EXPECT_EQ(storage_.requests().size(), before + sent.size()) << c.name;
  }
  test::wait(s3->withdraw({rig_.unit(QStringLiteral("stranger.txt"), "s")}));
  EXPECT_EQ(storageLog().filter(QStringLiteral("stranger")), QStringList());
}

// The user removes an item while its PUT is on the way: what the PUT stored is removed once it is known to
// be this unit's own, and nothing is removed when the storage service kept what it held.
TEST_F(CustomS3UploaderTest, AUnitWithdrawnWhileItsPutIsUnderWayRemovesOnlyWhatThePutStored) {
  const std::pair<int, bool> cases[] = {{200, true}, {412, false}};
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  for (const auto& [status, deleted] : cases) {
    const UploadUnit unit = rig_.unit(QStringLiteral("racing.txt"), "r");
    const UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);
    const QString path = destination.url.path();
    storage_.setAnswer(path, {status, {}, {}, std::chrono::seconds(1)});
    const qsizetype before = storage_.requests().size();
    std::optional<UploadError> failure;
    bool ended = false;
    auto uploading = [](CustomS3Uploader* s3, UploadUnit unit, UploadDestination destination,
                        std::optional<UploadError>* failure, bool* ended) -> QCoro::Task<> {
      try {
        co_await s3->upload(unit, destination, {}, {});
      } catch (const UploadError& error) {
        *failure = error;
      }
      *ended = true;
    }(s3.get(), unit, destination, &failure, &ended);
    ASSERT_TRUE(test::runUntil([&] { return storage_.requests().size() > before; }));
    test::wait(s3->withdraw({unit}));
    EXPECT_EQ(storageLog().mid(before), QStringList{QStringLiteral("PUT ") + path})
        << "nothing is removed while the PUT runs";
    ASSERT_TRUE(test::runUntil([&] { return ended; }));

    const QStringList expected =
        deleted ? QStringList{QStringLiteral("PUT ") + path, QStringLiteral("HEAD ") + path,
                              QStringLiteral("DELETE ") + path}
                : QStringList{QStringLiteral("PUT ") + path};
    EXPECT_EQ(storageLog().mid(before), expected) << status;
    EXPECT_EQ(failure.has_value(), !deleted) << status;
  }
  EXPECT_EQ(test::wait(s3->finalize()), ResponseItem::done()) << "a withdrawn file is no part of the box";
}

TEST_F(CustomS3UploaderTest, AnObjectAlreadyUnderTheKeyIsNeverReplaced) {
  const QByteArray taken = "<Error " + kS3Namespace +
                           "><Code>PreconditionFailed</Code><Message>At least one of the "
                           "pre-conditions you specified did not hold</Message></Error>";
  const QString text = QStringLiteral(
      "The bucket already holds a file under this name. It was left as it is, and this file was not stored.");
  auto s3 = uploader(4, 4);
  const UploadUnit single = rig_.unit(QStringLiteral("one.txt"), "abc");
  const UploadUnit parts = rig_.unit(QStringLiteral("parts.bin"), "0123456789");
  const Registration registration = test::wait(s3->registerUnits({single, parts}));
  const QString singlePath = registration.destinations.value(0).url.path();
  const QString partsPath = registration.destinations.value(1).url.path();
  storage_.setAnswer(singlePath, {412, {}, taken, {}});
  // The parts' path answers every request: the start, each part, the completion and the abort.
  storage_.setAnswer(partsPath,
                     {200,
                      {{"ETag", "\"e\""}},
                      "<InitiateMultipartUploadResult><UploadId>U</UploadId></InitiateMultipartUploadResult>",
                      {}});

  const UploadError put = failureOf(s3->upload(single, registration.destinations.value(0), {}, {}));
  EXPECT_EQ(put.kind(), UploadError::Kind::rejected);
  EXPECT_EQ(put.message(), text);

  // The storage service refuses the completion once all parts are in: another computer's object, of
  // another size, came under the key meanwhile. The server picks a request's answer as the request arrives,
  // so the last part, once there, is answered as before.
  storage_.setHeadAnswer(partsPath, {200, {{"ETag", "\"another\""}}, "another", {}});
  const auto refuseCompletion = [&](double fraction) {
    const QList<FakeUploadServer::Request> requests = storage_.requests();
    const auto parts = std::count_if(requests.begin(), requests.end(), [&](const FakeUploadServer::Request& r) {
      return r.method == "PUT" && r.path == partsPath;
    });
    if (fraction >= 1.0 && parts == 3) storage_.setAnswer(partsPath, {412, {}, taken, {}});
  };
  const UploadError completion =
      failureOf(s3->upload(parts, registration.destinations.value(1), refuseCompletion, {}));
  EXPECT_EQ(completion.message(), text);
  EXPECT_FALSE(s3->hasOpenMultipart(parts.id));

  QList<FakeUploadServer::Request> writes;
  for (const FakeUploadServer::Request& request : storage_.requests()) {
    const bool partPut = request.method == "PUT" && request.path == partsPath;
    if (request.method == "PUT" && !partPut) writes.append(request);
    if (request.method == "POST" && request.body.startsWith("<CompleteMultipartUpload>"))
      writes.append(request);
  }
  ASSERT_EQ(writes.size(), 2);
  for (const FakeUploadServer::Request& write : writes)
    EXPECT_EQ(write.headers.value("if-none-match"), QByteArray("*")) << write.path.toStdString();
  EXPECT_EQ(storageLog().last(), QStringLiteral("DELETE ") + partsPath)
      << "the refused upload's parts are given up";

  // Neither unit stored anything, so withdrawing them removes nothing.
  const qsizetype before = storage_.requests().size();
  test::wait(s3->withdraw({single, parts}));
  EXPECT_EQ(storage_.requests().size(), before);
}

// The storage service takes the whole file, acts on it, and closes the connection without an answer. Asked
// again under the condition the write carried, it would refuse this very upload as another file; the object
// under the key tells instead, by the mark the write carried: an object with it is this upload's, one with
// another mark or none is not, whatever its size and bytes (another computer's bucket of the same second may
// have sent the same file under the same name), and a bucket that shows nothing certain leaves the outcome
// open. Only an object proved this upload's is listed in the box and removed with its unit.
TEST_F(CustomS3UploaderTest, AWriteLeftUnansweredIsJudgedByTheMarkUnderItsKey) {
  const QString open = QStringLiteral(
      "The storage service closed the connection without an answer once the whole file had gone. The file may "
      "have been stored; the bucket did not show whether it was.");
  const QString absent =
      QStringLiteral("The storage service closed the connection without an answer, and the file is not in the bucket.");
  const QString another = QStringLiteral(
      "The storage service closed the connection without an answer, and the file the bucket holds under this "
      "name is another one: this file is not in the bucket.");
  enum class There { nothing, ownersFile, anotherComputersUpload };
  struct Case {
    const char* name;
    bool parts;  // sent in parts, and the completion is left unanswered
    There there;
    QByteArray ownersBytes;
    int headStatus = 0;
    bool keepsMetadata = true;
    bool stores = true;
    std::optional<QString> failure;  // nothing: the upload is stored
    int tries = 1;                   // single writes sent
  };
  const QByteArray bytes = "the whole file went";
  const Case cases[] = {
      {"stored in one request", false, There::nothing, {}, 0, true, true, {}},
      {"stored from parts", true, There::nothing, {}, 0, true, true, {}},
      {"another computer's same file, sent whole",
       false,
       There::anotherComputersUpload,
       {},
       0,
       true,
       true,
       another},
      {"another computer's same file, sent in parts",
       true,
       There::anotherComputersUpload,
       {},
       0,
       true,
       true,
       another},
      {"the owner's file of the same bytes", false, There::ownersFile, bytes, 0, true, true, open},
      {"the owner's file of another size", false, There::ownersFile, "short", 0, true, true, open},
      {"the owner's file, under a completion", true, There::ownersFile, bytes, 0, true, true, open},
      {"a key that may not read", false, There::nothing, {}, 403, true, true, open},
      {"a bucket that keeps no metadata", false, There::nothing, {}, 0, false, true, open},
      // A write the HEAD proves unstored goes once more, and is dropped again.
      {"nothing stored", false, There::nothing, {}, 0, true, false, absent, 2},
      {"nothing stored from parts", true, There::nothing, {}, 0, true, false, absent},
  };
  for (const Case& row : cases) {
    test::UnansweredStorage storage;
    rig_.config.endpoint = storage.url().toString();
    rig_.config.parcelmoorDownloads = true;
    const qint64 partSize = row.parts ? 8 : test::S3UploaderRig::kDefaultPartSize;
    const qint64 threshold = row.parts ? 8 : 1024;
    auto s3 = uploader(partSize, threshold);
    const UploadUnit unit = rig_.unit(QStringLiteral("one.txt"), bytes);
    const UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);
    const QString path = QStringLiteral("/bucket/") + s3->folder() + QStringLiteral("one.txt");
    HandedOutFolders elsewhere;
    auto theirs = rig_.uploader(clock_, partSize, threshold, &elsewhere);
    ASSERT_EQ(theirs->folder(), s3->folder());
    if (row.there == There::ownersFile) storage.place(path, row.ownersBytes);
    if (row.there == There::anotherComputersUpload) {
      const UploadUnit same = rig_.unit(QStringLiteral("one.txt"), bytes);
      test::wait(
          theirs->upload(same, test::wait(theirs->registerUnits({same})).destinations.value(0), {}, {}));
    }
    const std::optional<QByteArray> before = storage.object(path);
    storage.setHeadStatus(row.headStatus);
    storage.setKeepsMetadata(row.keepsMetadata);
    storage.setStoresWrites(row.stores);
    const qsizetype logged = storage.log().size();

    std::optional<UploadError> failure;
    try {
      test::wait(s3->upload(unit, destination, {}, {}));
    } catch (const UploadError& error) {
      failure = error;
    }
    ASSERT_EQ(failure.has_value(), row.failure.has_value())
        << row.name << ": " << (failure ? failure->message().toStdString() : "");
    if (failure) {
      EXPECT_EQ(failure->message(), *row.failure) << row.name;
    }
    const QStringList sent = storage.log().mid(logged);
    EXPECT_EQ(sent.filter(QStringLiteral("HEAD ")).size(), row.tries) << row.name;
    if (!row.parts) {
      EXPECT_EQ(sent.filter(QStringLiteral("PUT ")).size(), row.tries) << row.name << ": never asked again";
    }
    if (before) {
      EXPECT_EQ(storage.object(path), before) << row.name << ": another's object stays as it was";
    }

    const bool shared = test::wait(s3->finalize()) != ResponseItem::done();
    EXPECT_EQ(shared, !row.failure) << row.name << ": the box lists only an object proved this upload's";
    test::wait(s3->withdraw({unit}));
    const bool removed = storage.log().last() == QStringLiteral("DELETE ") + path;
    EXPECT_EQ(removed, !row.failure) << row.name << ": only this upload's own object is removed with it";
    if (before) {
      EXPECT_EQ(storage.object(path), before) << row.name << ": another's object outlives the withdrawal";
    }
  }
}

// A server closes an idle kept connection just as a small write fills it: libcurl has taken the whole body,
// so it is not sent again by the network layer, and the write was never stored. Once a HEAD proves the key
// free, it goes once more, on a connection of its own; its condition keeps it from replacing anything.
TEST_F(CustomS3UploaderTest, ASmallWriteDroppedWithAKeptConnectionGoesOnceMoreWhenItsKeyIsFree) {
  test::UnansweredStorage storage;
  storage.answerWrites(1);
  storage.dropWrites(1);
  storage.answerWrites(1);
  rig_.config.endpoint = storage.url().toString();
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  const UploadUnit first = rig_.unit(QStringLiteral("first.txt"), "answered, and its connection kept");
  const UploadUnit second = rig_.unit(QStringLiteral("second.txt"), "dropped once, unstored");
  const QList<UploadDestination> destinations = test::wait(s3->registerUnits({first, second})).destinations;
  test::wait(s3->upload(first, destinations.value(0), {}, {}));
  std::vector<double> progress;
  test::wait(s3->upload(second, destinations.value(1), [&](double f) { progress.push_back(f); }, {}));

  const QString path = QStringLiteral("/bucket/") + s3->folder() + QStringLiteral("second.txt");
  const QString firstPath = QStringLiteral("/bucket/") + s3->folder() + QStringLiteral("first.txt");
  EXPECT_EQ(storage.log(), (QStringList{QStringLiteral("PUT ") + firstPath, QStringLiteral("PUT ") + path,
                                        QStringLiteral("HEAD ") + path, QStringLiteral("PUT ") + path}));
  EXPECT_EQ(storage.object(path), QByteArray("dropped once, unstored"));
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  const ResponseItem box = test::wait(s3->finalize());
  ASSERT_EQ(rig_.boxes.boxes().size(), 1);
  EXPECT_EQ(box.type, ResponseItem::Kind::copiedBox);
  EXPECT_EQ(rig_.boxes.boxes()[0].body.value(QStringLiteral("fileCount")).toInteger(), 2);
}

// libcurl sends a request again by itself when a kept connection closes before any answer. A write the
// storage service stored is then sent again under its condition, and the refusal of that second write
// would be told as the outcome of the first.
TEST_F(CustomS3UploaderTest, AWriteLeftUnansweredOnAKeptConnectionGoesOnceAndIsJudgedByWhatIsUnderItsKey) {
  test::UnansweredStorage storage;
  storage.answerWrites(1);
  rig_.config.endpoint = storage.url().toString();
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader(test::S3UploaderRig::kDefaultPartSize, 1024);
  const UploadUnit first = rig_.unit(QStringLiteral("first.txt"), "answered, and its connection kept");
  const UploadUnit second = rig_.unit(QStringLiteral("second.txt"), "stored, and never answered");
  const QList<UploadDestination> destinations = test::wait(s3->registerUnits({first, second})).destinations;
  test::wait(s3->upload(first, destinations.value(0), {}, {}));
  test::wait(s3->upload(second, destinations.value(1), {}, {}));

  const QString path = QStringLiteral("/bucket/") + s3->folder() + QStringLiteral("second.txt");
  EXPECT_EQ(storage.log().filter(QStringLiteral("PUT ") + path).size(), 1) << storage.log().join(u',').toStdString();
  EXPECT_EQ(storage.log().filter(QStringLiteral("HEAD ") + path).size(), 1);
  EXPECT_EQ(storage.object(path), QByteArray("stored, and never answered"));
}

// The user removes the file just as its last bytes go out, and the storage service stores them and closes
// the connection without an answer: the transfer ends as cancelled. What it stored is removed with it once
// proved its own; another computer's object under the key stays.
TEST_F(CustomS3UploaderTest, AFileWithdrawnAsItsLastBytesWentRemovesOnlyWhatItProvablyStored) {
  const QByteArray bytes = "the last bytes went";
  for (const bool another : {false, true}) {
    SCOPED_TRACE(another ? "another computer's object there" : "nothing there before");
    test::UnansweredStorage storage;
    rig_.config.endpoint = storage.url().toString();
    auto s3 = uploader();
    const UploadUnit unit = rig_.unit(QStringLiteral("gone.txt"), bytes);
    const UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);
    const QString path = QStringLiteral("/bucket/") + s3->folder() + QStringLiteral("gone.txt");
    // The same bytes, but not this upload's write: the bucket's owner put them there first.
    const QByteArray theirs = bytes;
    if (another) storage.place(path, theirs);

    const CancelTokenPtr cancel = makeCancelToken();
    bool withdrawn = false;
    const auto withdrawAtTheEnd = [&](double fraction) {
      if (fraction < 1.0 || withdrawn) return;
      withdrawn = true;
      cancel->cancel();
      s3->withdraw({unit});  // runs to its end at once: nothing of a PUT under way is removed meanwhile
    };
    EXPECT_EQ(failureOf(s3->upload(unit, destination, withdrawAtTheEnd, cancel)), UploadError::cancelled());
    ASSERT_TRUE(withdrawn);
    // The upload ends once what it proved its own is removed.
    EXPECT_EQ(storage.log().filter(QStringLiteral("DELETE ")).size(), another ? 0 : 1)
        << storage.log().join(u',').toStdString();
    EXPECT_EQ(storage.object(path), another ? std::optional<QByteArray>(theirs) : std::nullopt);
  }
}

// ---- finishing ----------------------------------------------------------------------------------------

class CustomS3UploaderFinishing : public CustomS3UploaderTest {
 protected:
  // Registers and uploads `names`; the ones in `failing` are answered 500 by the storage service.
  QList<UploadUnit> place(CustomS3Uploader& s3, const QStringList& names, const QStringList& failing = {}) {
    QList<UploadUnit> units;
    for (const QString& name : names) units.append(rig_.unit(name, name.toUtf8()));
    const Registration registration = test::wait(s3.registerUnits(units));
    for (int i = 0; i < units.size(); ++i) {
      const UploadDestination destination = registration.destinations.value(i);
      if (failing.contains(names[i])) {
        storage_.setStatus(destination.url.path(), 500);
        failureOf(s3.upload(units[i], destination, {}, {}));
      } else {
        test::wait(s3.upload(units[i], destination, {}, {}));
      }
    }
    return units;
  }
};

TEST_F(CustomS3UploaderFinishing, WithShareableLinksOffItIsDoneWithoutAskingTheService) {
  auto s3 = uploader();
  place(*s3, {QStringLiteral("a.txt")});
  EXPECT_EQ(test::wait(s3->finalize()), ResponseItem::done());
  EXPECT_TRUE(rig_.harness.service.requests().isEmpty());
}

TEST_F(CustomS3UploaderFinishing, WithNothingStoredItIsDoneWithoutAskingTheService) {
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  EXPECT_EQ(test::wait(s3->finalize()), ResponseItem::done());
  place(*s3, {QStringLiteral("a.txt")}, {QStringLiteral("a.txt")});
  EXPECT_EQ(test::wait(s3->finalize()), ResponseItem::done());
  EXPECT_TRUE(rig_.harness.service.requests().isEmpty());
}

TEST_F(CustomS3UploaderFinishing, TheBoxListsOnlyStoredObjectsAndAgainUnderTheSameKey) {
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  const QList<UploadUnit> units = place(
      *s3, {QStringLiteral("kept/a.txt"), QStringLiteral("failed.txt"), QStringLiteral("removed.txt"), QStringLiteral("kept/d.jpg")},
      {QStringLiteral("failed.txt")});
  test::wait(s3->withdraw({units[2]}));
  const QList<UploadUnit> notSent{rig_.unit(QStringLiteral("never.txt"), "n")};
  test::wait(s3->registerUnits(notSent));

  const ResponseItem first = test::wait(s3->finalize());
  const ResponseItem second = test::wait(s3->finalize());

  ASSERT_EQ(rig_.boxes.boxes().size(), 1);
  EXPECT_EQ(rig_.harness.service.count("POST", QStringLiteral("boxes")), 2);
  const test::FakeServiceBoxes::Box box = rig_.boxes.boxes().first();
  EXPECT_EQ(first.type, ResponseItem::Kind::copiedBox);
  EXPECT_EQ(first.url.toString(), box.url);
  EXPECT_EQ(second.url, first.url);
  const QList<test::FakeService::Request> sent = rig_.harness.service.requests("POST", QStringLiteral("boxes"));
  EXPECT_EQ(sent[0].json().value(QStringLiteral("idempotencyKey")), sent[1].json().value(QStringLiteral("idempotencyKey")));
  EXPECT_EQ(box.body.value(QStringLiteral("prefix")).toString(), s3->folder());
  EXPECT_EQ(box.body.value(QStringLiteral("connectorId")).toString(), uuidText(rig_.config.id));
  EXPECT_EQ(box.body.value(QStringLiteral("fileCount")).toInteger(), 2);

  const QByteArray sealed = QByteArray::fromBase64(box.body.value(QStringLiteral("manifest")).toString().toLatin1());
  const std::optional<QByteArray> manifest =
      test::manifestReader::open(sealed, QString(first.password).remove(QLatin1Char('-')));
  ASSERT_TRUE(manifest);
  const QString folder = s3->folder();
  const PMRM1::Manifest expected{{{QStringLiteral("a.txt"), folder + QStringLiteral("kept/a.txt"), 10},
                                  {QStringLiteral("d.jpg"), folder + QStringLiteral("kept/d.jpg"), 10}}};
  EXPECT_EQ(*manifest, expected.toJson());
}

// The service keeps the first box registered under an idempotency key. When the answer to that
// registration is lost and the user finishes again, the password handed out must open that box.
TEST_F(CustomS3UploaderFinishing, ARepeatedFinishHandsOutThePasswordOfTheBoxTheServiceHolds) {
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  place(*s3, {QStringLiteral("a.txt")});
  auto opens = [](const test::FakeServiceBoxes::Box& box, const ResponseItem& result) {
    const QByteArray sealed = QByteArray::fromBase64(box.body.value(QStringLiteral("manifest")).toString().toLatin1());
    return test::manifestReader::open(sealed, QString(result.password).remove(QLatin1Char('-')));
  };

  test::wait(s3->finalize());  // stored by the service, its answer never seen
  const ResponseItem retried = test::wait(s3->finalize());
  ASSERT_EQ(rig_.boxes.boxes().size(), 1);
  EXPECT_EQ(retried.url.toString(), rig_.boxes.boxes()[0].url);
  EXPECT_TRUE(opens(rig_.boxes.boxes()[0], retried));
  const QList<test::FakeService::Request> sent = rig_.harness.service.requests("POST", QStringLiteral("boxes"));
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].json(), sent[1].json());

  // Another file stored since: another box, under a key of its own, that lists both files.
  place(*s3, {QStringLiteral("b.txt")});
  const ResponseItem grown = test::wait(s3->finalize());
  ASSERT_EQ(rig_.boxes.boxes().size(), 2);
  const test::FakeServiceBoxes::Box second = rig_.boxes.boxes()[1];
  EXPECT_NE(second.body.value(QStringLiteral("idempotencyKey")), sent[0].json().value(QStringLiteral("idempotencyKey")));
  EXPECT_EQ(grown.url.toString(), second.url);
  EXPECT_EQ(second.body.value(QStringLiteral("fileCount")).toInteger(), 2);
  EXPECT_TRUE(opens(second, grown));
}

// Many keys may write but not delete: a file the user removed whose object stays is still no part of
// the share, and the rest of the bucket is whole.
TEST_F(CustomS3UploaderFinishing, AFileWhoseRemovalFailsIsNeitherSharedNorMissing) {
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  const QList<UploadUnit> units = place(*s3, {QStringLiteral("kept.txt"), QStringLiteral("removed.txt")});
  const QString removed = objectPath(s3->folder() + QStringLiteral("removed.txt"));
  // The object is found with the upload's mark; its removal is refused.
  FakeUploadServer::Answer found;
  found.headers.insert(kMarkHeader.toLatin1(),
                       storage_.requests().last().headers.value(kMarkHeader.toLatin1()));
  storage_.setHeadAnswer(removed, found);
  storage_.setStatus(removed, 403);
  test::wait(s3->withdraw({units[1]}));
  EXPECT_EQ(storageLog().last(), QStringLiteral("DELETE ") + removed);

  const ResponseItem result = test::wait(s3->finalize());
  ASSERT_EQ(rig_.boxes.boxes().size(), 1);
  const test::FakeServiceBoxes::Box box = rig_.boxes.boxes().first();
  EXPECT_EQ(box.body.value(QStringLiteral("fileCount")).toInteger(), 1);
  const QByteArray sealed =
      QByteArray::fromBase64(box.body.value(QStringLiteral("manifest")).toString().toLatin1());
  const std::optional<QByteArray> manifest =
      test::manifestReader::open(sealed, QString(result.password).remove(QLatin1Char('-')));
  ASSERT_TRUE(manifest);
  const PMRM1::Manifest expected{
      {{QStringLiteral("kept.txt"), s3->folder() + QStringLiteral("kept.txt"), 8}}};
  EXPECT_EQ(*manifest, expected.toJson());
}

TEST_F(CustomS3UploaderFinishing, AKeyPairRemovedMeanwhileStopsTheBox) {
  rig_.config.parcelmoorDownloads = true;
  auto s3 = uploader();
  place(*s3, {QStringLiteral("a.txt")});
  S3Credentials::save(rig_.harness.keychain, std::nullopt, rig_.config.id);

  const UploadError error = failureOf(s3->finalize());
  EXPECT_EQ(error.message(), QStringLiteral("Add an access key and secret to this connection in Settings."));
  EXPECT_TRUE(rig_.harness.service.requests().isEmpty());
}

}  // namespace
}  // namespace pm
