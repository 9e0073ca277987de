#include <QNetworkAccessManager>

#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>

#include "QStringPrinting.h"
#include "core/S3Credentials.h"
#include "model/S3ConnectionCheck.h"
#include "platform/Keychain.h"
#include "support/LocalHttpServer.h"
#include "support/S3rverPeer.h"
#include "support/TestSupport.h"

namespace pm::settings {
namespace {

using Kind = UploaderConfig::Kind;

const S3Credentials kExampleKeys{QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                 QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")};
const QDateTime kExampleDate(QDate(2013, 5, 24), QTime(0, 0), QTimeZone::utc());

UploaderConfig bucket(Kind kind, const QString& endpoint, const QString& name, const QString& region = {}) {
  UploaderConfig config(kind);
  config.endpoint = endpoint;
  config.bucketName = name;
  config.region = region;
  return config;
}

// The expected URLs are @smithy/signature-v4's (tests/peers/presign.js) for the same requests.
TEST(S3ListingURL, IsSignedAsAWSSignsIt) {
  struct Case {
    UploaderConfig config;
    const char* url;
  };
  const Case cases[] = {
      {bucket(Kind::customS3, QStringLiteral("s3.amazonaws.com"), QStringLiteral("examplebucket"),
              QStringLiteral("us-east-1")),
       "https://examplebucket.s3.amazonaws.com/?X-Amz-Algorithm=AWS4-HMAC-SHA256"
       "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
       "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=21600&X-Amz-SignedHeaders=host&list-type=2&max-keys=1"
       "&X-Amz-Signature=0030e7c3b9c3ec895ceb39a273663d0053c95fe93f246f43dde808e74f13b3f9"},
      // No region signs for "auto"; the endpoint's own path is dropped for path style.
      {bucket(Kind::r2, QStringLiteral("http://127.0.0.1:9000/ignored/path"), QStringLiteral("photos")),
       "http://127.0.0.1:9000/photos?X-Amz-Algorithm=AWS4-HMAC-SHA256"
       "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fauto%2Fs3%2Faws4_request"
       "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=21600&X-Amz-SignedHeaders=host&list-type=2&max-keys=1"
       "&X-Amz-Signature=92987229285bf2e4559e9601be319297943e9228a381f6f986b9ef1bde533e86"},
  };
  for (const Case& c : cases) {
    const std::optional<QUrl> url = s3ListingURL(c.config, kExampleKeys, kExampleDate);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->toEncoded().toStdString(), c.url);
  }
}

class S3ConnectionCheck : public ::testing::Test {
 protected:
  std::optional<QString> check(const UploaderConfig& config,
                               std::optional<S3Credentials> keys = kExampleKeys) {
    S3Credentials::save(keychain, keys, config.id);
    return test::wait(testS3Connection(config, network, keychain, clock));
  }

  MemoryKeychain keychain;
  // s3rver refuses a presigned URL whose time is up, so the check signs with the real time.
  SystemClock clock;
  QNetworkAccessManager network;
};

TEST_F(S3ConnectionCheck, WhatIsMissingIsSaidBeforeAnythingIsSent) {
  const QString missing = QStringLiteral("Missing credentials.");
  const QString unreadable = QStringLiteral("The endpoint could not be read as an address.");
  const UploaderConfig good = bucket(Kind::customS3, QStringLiteral("s3.example.com"), QStringLiteral("b"));
  EXPECT_EQ(check(good, S3Credentials{QStringLiteral("AK"), QString()}), missing);
  EXPECT_EQ(check(good, std::nullopt), missing);
  EXPECT_EQ(check(bucket(Kind::r2, QString(), QStringLiteral("b"))), missing);
  EXPECT_EQ(check(bucket(Kind::r2, QStringLiteral("s3.example.com"), QString())), missing);
  EXPECT_EQ(check(bucket(Kind::customS3, QStringLiteral("https://"), QStringLiteral("b"))), unreadable);
  EXPECT_EQ(check(bucket(Kind::customS3, QStringLiteral("http://exa mple.com"), QStringLiteral("b"))),
            unreadable);
}

TEST_F(S3ConnectionCheck, S3rverListsAnExistingBucketAndRefusesAMissingOne) {
  test::S3rverPeer s3rver({QStringLiteral("drop")});
  ASSERT_EQ(s3rver.failure(), QString());
  const S3Credentials s3rverKeys{QStringLiteral("S3RVER"), QStringLiteral("S3RVER")};

  EXPECT_EQ(check(bucket(Kind::customS3, s3rver.endpoint(), QStringLiteral("drop")), s3rverKeys),
            std::nullopt);
  EXPECT_EQ(check(bucket(Kind::r2, s3rver.endpoint(), QStringLiteral("gone")), s3rverKeys),
            QStringLiteral("The storage service said: \u201cThe specified bucket does not exist\u201d"));
}

// The check lists one key: of a bucket that holds more, that is a truncated listing with a continuation
// token, which the local S3 answers as S3 does.
TEST_F(S3ConnectionCheck, S3rverAnswersTheOneKeyListingOfABucketOfSeveralObjects) {
  test::S3rverPeer s3rver({QStringLiteral("drop")});
  ASSERT_EQ(s3rver.failure(), QString());
  ASSERT_TRUE(s3rver.put(QStringLiteral("drop"), QStringLiteral("one.txt"), "1"));
  ASSERT_TRUE(s3rver.put(QStringLiteral("drop"), QStringLiteral("two.txt"), "2"));

  EXPECT_EQ(check(bucket(Kind::customS3, s3rver.endpoint(), QStringLiteral("drop")),
                  S3Credentials{QStringLiteral("S3RVER"), QStringLiteral("S3RVER")}),
            std::nullopt);
}

// The storage service's own words are shown as its, so that its "internal error" is not read as ours.
TEST_F(S3ConnectionCheck, ARefusalQuotesTheServicesMessageElseGivesTheStatusText) {
  struct Case {
    int status;
    QByteArray body;
    const char* text;
  };
  const Case cases[] = {
      {403,
       "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
       "<Message>The request signature we calculated does not match.</Message></Error>",
       "The storage service said: \u201cThe request signature we calculated does not match.\u201d"},
      {500,
       "<Error><Code>InternalError</Code><Message>We encountered an internal error. Please try again.</Message>"
       "</Error>",
       "The storage service said: \u201cWe encountered an internal error. Please try again.\u201d"},
      {403, "", "The bucket refused the request. Check the access key, the secret and its permissions."},
      // An empty message would leave the failure without words.
      {403, "<Error><Code>AccessDenied</Code><Message></Message></Error>",
       "The bucket refused the request. Check the access key, the secret and its permissions."},
      {404, "<Error><Code>NoSuchBucket</Code></Error>",
       "The bucket was not found. Check its name and the endpoint."},
      {301, "", "The bucket did not accept the request. Check the region and the endpoint."},
      {400, "not xml", "The bucket did not accept the request. Check the region and the endpoint."},
      {500, "<Error><Code>InternalError</Code>", "The storage service responded with HTTP 500."},
      {204, "", nullptr},
  };
  std::mutex mutex;
  int status = 200;
  QByteArray body;
  std::string target;
  test::LocalHttpServer server([&](const httplib::Request& request, httplib::Response& response) {
    const std::lock_guard lock(mutex);
    target = request.method + " " + request.target;
    response.status = status;
    if (!body.isEmpty()) response.set_content(body.toStdString(), "application/xml");
  });
  const UploaderConfig config = bucket(Kind::r2, server.url().toString(), QStringLiteral("drop"));
  for (const Case& c : cases) {
    {
      const std::lock_guard lock(mutex);
      status = c.status;
      body = c.body;
    }
    const std::optional<QString> expected = c.text ? std::optional(QString::fromUtf8(c.text)) : std::nullopt;
    EXPECT_EQ(check(config), expected) << c.status << " " << c.body.toStdString();
  }
  const std::lock_guard lock(mutex);
  EXPECT_EQ(target.rfind("GET /drop?", 0), 0u) << target;
  EXPECT_NE(target.find("&list-type=2&max-keys=1&X-Amz-Signature="), std::string::npos) << target;
}

TEST_F(S3ConnectionCheck, NoServiceGivesTheNetworksOwnWords) {
  test::LocalHttpServer* stalling = nullptr;
  test::LocalHttpServer server([&](const httplib::Request&, httplib::Response& response) {
    stalling->pause(std::chrono::seconds(5));
    response.status = 200;
  });
  stalling = &server;
  UploaderConfig config = bucket(Kind::customS3, server.url().toString(), QStringLiteral("drop"));
  S3Credentials::save(keychain, kExampleKeys, config.id);

  EXPECT_EQ(test::wait(testS3Connection(config, network, keychain, clock, std::chrono::milliseconds(200))),
            QStringLiteral("The request timed out."));
}

}  // namespace
}  // namespace pm::settings
