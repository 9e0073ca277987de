#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QNetworkProxy>

#include "S3UploaderRig.h"
#include "support/SignatureCheckedS3.h"

namespace pm {
namespace {

using test::patternBytes;
using ::testing::AnyOf;
using ::testing::UnorderedElementsAreArray;

const QString kSignedBucket = QStringLiteral("signed");

// Uploads through the reference signature checker in front of s3rver: whatever is stored was signed
// exactly as it was sent.
class CustomS3UploaderSignature : public testing::Test {
 protected:
  static void SetUpTestSuite() { s3_ = new test::SignatureCheckedS3({kSignedBucket}); }
  static void TearDownTestSuite() {
    delete s3_;
    s3_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(s3_->failure().isEmpty()) << s3_->failure().toStdString(); }

  std::unique_ptr<test::S3UploaderRig> rig(const QString& endpoint, const QString& keyPrefix) {
    auto made = std::make_unique<test::S3UploaderRig>(endpoint, kSignedBucket);
    made->config.keyPrefix = keyPrefix;
    return made;
  }

  static test::SignatureCheckedS3* s3_;
  // s3rver refuses presigned URLs whose time is up, so the clock starts at the real time.
  test::ManualClock clock_{QDateTime::currentDateTimeUtc()};
};

test::SignatureCheckedS3* CustomS3UploaderSignature::s3_ = nullptr;

TEST_F(CustomS3UploaderSignature, AnEndpointWithTheDefaultPortIsSignedWithTheHostQtSends) {
  // Port 80 on 127.0.0.1 is not ours to take: the checker serves as the proxy that every request to
  // "s3.test:80" goes through, and sees the Host header Qt wrote.
  auto s3rig = rig(QStringLiteral("http://s3.test:80"), QStringLiteral("default-port"));
  s3rig->harness.network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(s3_->checker.port())));
  constexpr qint64 kPart = 1024;
  auto s3 = s3rig->uploader(clock_, kPart, 2 * kPart);
  const QList<UploadUnit> units{s3rig->unit(QStringLiteral("one.bin"), patternBytes(1000, 1)),
                                s3rig->unit(QStringLiteral("parts.bin"), patternBytes(3 * kPart + 7, 2))};
  const Registration registration = test::wait(s3->registerUnits(units));
  ASSERT_EQ(registration.destinations.size(), 2);
  ASSERT_EQ(registration.destinations[0].url.port(), 80);

  for (int i = 0; i < units.size(); ++i) test::wait(s3->upload(units[i], registration.destinations[i], {}, {}));

  EXPECT_EQ(s3_->store.object(kSignedBucket, s3->folder() + QStringLiteral("one.bin")), patternBytes(1000, 1));
  EXPECT_EQ(s3_->store.object(kSignedBucket, s3->folder() + QStringLiteral("parts.bin")), patternBytes(3 * kPart + 7, 2));
}

// The condition that keeps an object from being replaced, and the mark that tells the object this upload's,
// are part of the signature: a request that lost either on the way is refused instead of writing over what
// is there, or writing an object nobody could prove its own.
TEST_F(CustomS3UploaderSignature, AWriteThatLostItsConditionOrItsMarkIsRefused) {
  for (const QString& header :
       {QStringLiteral("If-None-Match"), QStringLiteral("x-amz-meta-parcelmoor-write")}) {
    SCOPED_TRACE(header.toStdString());
    auto s3rig = rig(s3_->checker.endpoint(), QStringLiteral("lost-") + header);
    auto s3 = s3rig->uploader(clock_);
    const UploadUnit unit = s3rig->unit(QStringLiteral("kept.txt"), "bytes");
    UploadDestination destination = test::wait(s3->registerUnits({unit})).destinations.value(0);
    ASSERT_FALSE(destination.headers.take(header).isEmpty());

    const UploadError error = test::failureOf(s3->upload(unit, destination, {}, {}));
    // On a busy machine the checker's refusal may come before the body is out; asked again with the header
    // alone, it accepts that much (100 Continue), and the refusal is told as a connection cut off.
    EXPECT_THAT(
        error.message().toStdString(),
        AnyOf("The bucket refused the request. Check the access key, the secret and its permissions.",
              "The storage service closed the connection without an answer, as it does when it refuses "
              "an upload. Check the access key, the secret, the region and the bucket's permissions."));
    EXPECT_FALSE(s3_->store.object(kSignedBucket, s3->folder() + QStringLiteral("kept.txt")));
  }
}

TEST_F(CustomS3UploaderSignature, DotPiecesNeverMoveAnObjectAwayFromItsListedKey) {
  struct Case {
    const char* relativePath;
    const char* storedUnder;  // below the key folder; nullptr: refused with `refusal`
    const char* refusal;
  };
  const Case cases[] = {
      {"a/./b.txt", "a/b.txt", nullptr},
      {"../../up.txt", "up.txt", nullptr},
      {"c/../d.txt", "c/d.txt", nullptr},
      {"e/.hidden", "e/.hidden", nullptr},
      {".1", ".1", nullptr},
      {"f/..a/g.txt", "f/..a/g.txt", nullptr},
      {"..", nullptr, "This file has no name the bucket can store it under."},
      {".a/h.txt", nullptr,
       "The name \u201C.a\u201D cannot be sent to the storage service as it is. Rename it and try again."},
      {"i/.1/j.txt", nullptr,
       "The name \u201C.1\u201D cannot be sent to the storage service as it is. Rename it and try again."},
  };
  // A typed prefix with dot pieces stays inside the bucket, as the folder it names.
  auto s3rig = rig(s3_->checker.endpoint(), QStringLiteral("../../dots/./here"));
  auto s3 = s3rig->uploader(clock_);
  ASSERT_TRUE(s3->folder().startsWith(QStringLiteral("dots/here/"))) << s3->folder().toStdString();

  QList<UploadUnit> units;
  for (const Case& c : cases) {
    // The file on disk has a plain name; the path in the bucket is the case's.
    UploadUnit unit = s3rig->unit(QStringLiteral("file.bin"), c.relativePath);
    unit.relativePath = QString::fromUtf8(c.relativePath);
    units.append(unit);
  }
  const Registration registration = test::wait(s3->registerUnits(units));

  QStringList expectedKeys;
  for (int i = 0; i < units.size(); ++i) {
    const Case& c = cases[i];
    if (!c.storedUnder) {
      ASSERT_TRUE(registration.refused.contains(units[i].id)) << c.relativePath;
      EXPECT_EQ(registration.refused.find(units[i].id)->message().toStdString(), c.refusal) << c.relativePath;
      continue;
    }
    const auto destination = std::find_if(registration.destinations.begin(), registration.destinations.end(),
                                          [&](const UploadDestination& d) { return d.unitID == units[i].id; });
    ASSERT_NE(destination, registration.destinations.end()) << c.relativePath;
    test::wait(s3->upload(units[i], *destination, {}, {}));
    expectedKeys.append(s3->folder() + QString::fromUtf8(c.storedUnder));
  }
  EXPECT_THAT(s3_->store.keys(kSignedBucket, QStringLiteral("dots/")), UnorderedElementsAreArray(expectedKeys));
}

}  // namespace
}  // namespace pm
