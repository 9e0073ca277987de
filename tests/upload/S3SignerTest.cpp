#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <QUrlQuery>

#include "upload/S3Signer.h"

namespace pm {
namespace {

const QDateTime kExampleDate(QDate(2013, 5, 24), QTime(0, 0), QTimeZone::utc());

S3Signer exampleSigner(const QString& region = QStringLiteral("us-east-1")) {
  return S3Signer(QStringLiteral("AKIAIOSFODNN7EXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                  region);
}

std::string text(const std::optional<QUrl>& url) {
  return url ? url->toString(QUrl::FullyEncoded).toStdString() : std::string("<none>");
}

QUrl url(const char* text) { return QUrl(QString::fromUtf8(text), QUrl::StrictMode); }

TEST(S3Signer, ReproducesThePublishedPresignedUrlExample) {
  const std::optional<QUrl> object =
      S3Signer::objectURL(QStringLiteral("s3.amazonaws.com"), QStringLiteral("examplebucket"), QStringLiteral("test.txt"));
  ASSERT_TRUE(object);
  const std::optional<QUrl> presigned = exampleSigner().presign(QStringLiteral("GET"), *object, {}, 86400, kExampleDate);
  EXPECT_EQ(text(presigned),
            std::string("https://examplebucket.s3.amazonaws.com/test.txt"
                           "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                           "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
                           "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
                           "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
}

struct ObjectUrlCase {
  const char* endpoint;
  const char* bucket;
  const char* key;
  const char* expected;  // nullptr: no URL
};

TEST(S3Signer, ObjectUrlFromTypedEndpoints) {
  const ObjectUrlCase cases[] = {
      // AWS hosts take the bucket as their first label.
      {"s3.us-west-2.amazonaws.com", "photos", "a/b.txt", "https://photos.s3.us-west-2.amazonaws.com/a/b.txt"},
      {"s3.amazonaws.com", "b", "", "https://b.s3.amazonaws.com/"},
      // A host that already names the bucket is used as it is, AWS or not.
      {"https://photos.s3.eu-central-1.amazonaws.com", "photos", "k", "https://photos.s3.eu-central-1.amazonaws.com/k"},
      {"photos.minio.example", "photos", "k", "https://photos.minio.example/k"},
      {"photosx.example.com", "photos", "k", "https://photosx.example.com/photos/k"},
      // Other hosts use path style; scheme and port as typed, https when there is no scheme.
      {" \tminio.local:9000\t ", "photos", "a.txt", "https://minio.local:9000/photos/a.txt"},
      {"http://127.0.0.1:9000", "photos", "a b.txt", "http://127.0.0.1:9000/photos/a%20b.txt"},
      {"https://acct.r2.cloudflarestorage.com/some/path?x=1#top", "photos", "k",
       "https://acct.r2.cloudflarestorage.com/photos/k"},
      {"minio:9000", "b", "a//b/ c/", "https://minio:9000/b/a/b/%20c"},
      {"minio", "b", "\xC3\xBC/\xC3\xB8 1+2=3.txt", "https://minio/b/%C3%BC/%C3%B8%201%2B2%3D3.txt"},
      // Nothing to address.
      {"s3.amazonaws.com", "", "k", nullptr},
      {"", "photos", "k", nullptr},
      {"https://", "photos", "k", nullptr},
      {"http://exa mple.com", "photos", "k", nullptr},
      {"s3.amazonaws.com", "no spaces", "k", nullptr},
  };
  for (const ObjectUrlCase& c : cases) {
    const std::optional<QUrl> result = S3Signer::objectURL(QString::fromUtf8(c.endpoint), QString::fromUtf8(c.bucket),
                                                           QString::fromUtf8(c.key));
    const std::string expected = c.expected ? c.expected : "<none>";
    EXPECT_EQ(text(result), expected) << "endpoint \"" << c.endpoint << "\" bucket \"" << c.bucket << "\" key \""
                                      << c.key << "\"";
  }
}

TEST(S3Signer, CanonicalPathDropsEmptyPiecesAndEncodesAllButUnreserved) {
  const std::pair<const char*, const char*> cases[] = {
      {"a//b/ c/", "/a/b/%20c"},
      {"", "/"},
      {"///", "/"},
      {"Az09-._~", "/Az09-._~"},
      {"x+y=z/\xC3\xBC", "/x%2By%3Dz/%C3%BC"},
      {"!*'();:@&$,?#[]%\"<>\\^`{|}", "/%21%2A%27%28%29%3B%3A%40%26%24%2C%3F%23%5B%5D%25%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(S3Signer::canonicalPath(QString::fromUtf8(input)).toStdString(), expected) << input;
}

TEST(S3Signer, ObjectUrlKeepsTheEncodedPathExactly) {
  // The signature covers the path as the URL carries it, so the URL must not re-encode or decode any of it.
  const QString key = QString::fromUtf8("dir/!*'();:@&=+$,?#[]%\"<>\\^`{|} \xE2\x82\xAC.txt");
  const std::optional<QUrl> object = S3Signer::objectURL(QStringLiteral("minio:9000"), QStringLiteral("b"), key);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->path(QUrl::FullyEncoded).toStdString(), S3Signer::canonicalPath(QStringLiteral("b/") + key).toStdString());
}

TEST(S3Signer, AmzDateIsUtc) {
  const QDateTime elsewhere(QDate(2013, 5, 24), QTime(2, 30, 5), QTimeZone(2 * 3600));
  EXPECT_EQ(S3Signer::amzDate(elsewhere).toStdString(), "20130524T003005Z");
}

TEST(S3Signer, PresignedQueryReplacesTheUrlsQueryAndEndsWithTheSignature) {
  const S3Signer signer = exampleSigner();
  const S3Signer::QueryItems items{{QStringLiteral("uploads"), QString()},
                                   {QStringLiteral("X-Amz-Expires"), QStringLiteral("1")},
                                   {QStringLiteral("v"), QStringLiteral("a/b=c+d e")}};
  const std::optional<QUrl> presigned =
      signer.presign(QStringLiteral("POST"), url("https://h.example/b/k?old=1"), items, 21600, kExampleDate);
  ASSERT_TRUE(presigned);
  const std::string query = presigned->query(QUrl::FullyEncoded).toStdString();
  const std::string signature = "&X-Amz-Signature=";
  ASSERT_EQ(query.size(), query.rfind(signature) + signature.size() + 64) << query;
  EXPECT_EQ(query.substr(0, query.rfind(signature)),
            "X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=21600&X-Amz-SignedHeaders=host"
            "&uploads=&v=a%2Fb%3Dc%2Bd%20e");
  EXPECT_EQ(text(signer.presign(QStringLiteral("POST"), url("https://h.example/b/k?old=1"), items, 21600, kExampleDate)),
            text(presigned));
}

// Qt resolves dot pieces of a request's path when it sends it (Qt 6.4 also drops an inner piece of a dot
// and one character): a signature for the path as written would be for a request that never happens.
TEST(S3Signer, PresignRefusesAPathQtWouldRewriteOnSending) {
  const S3Signer signer = exampleSigner();
  auto presigned = [&](const char* path) {
    return signer.presign(QStringLiteral("PUT"), url((std::string("https://h.example") + path).c_str()), {}, 60,
                          kExampleDate);
  };
  for (const char* path : {"/b/a/./k", "/b/../k", "/b/x/..", "/b/.a/k", "/b/d/.1/k"})
    EXPECT_FALSE(presigned(path)) << path;
  for (const char* path : {"/b/.a", "/b/..a/k", "/b/a./k", "/b/.ab/k", "/.a/k"}) EXPECT_TRUE(presigned(path)) << path;
}

TEST(S3Signer, PresignNeedsAHost) {
  EXPECT_FALSE(exampleSigner().presign(QStringLiteral("GET"), url("relative/path"), {}, 60, kExampleDate));
  EXPECT_FALSE(exampleSigner().presign(QStringLiteral("GET"), QUrl(), {}, 60, kExampleDate));
}

// The same requests signed by @smithy/signature-v4 (tests/peers/presign.js), which builds its own path,
// host header and query encoding.
struct ReferenceCase {
  const char* method;
  const char* scheme;
  const char* host;
  int port;  // -1: none typed
  const char* bucket;
  const char* key;
  const char* region;
  S3Signer::QueryItems query;
};

QString peersDirectory() { return QStringLiteral(PARCELMOOR_SOURCE_DIR "/tests/peers"); }

std::vector<std::string> referenceUrls(const QJsonArray& inputs) {
  QProcess node;
  node.setWorkingDirectory(peersDirectory());
  node.start(QStringLiteral("node"), {QStringLiteral("presign.js")});
  if (!node.waitForStarted(10'000)) {
    ADD_FAILURE() << "node could not be started: " << node.errorString().toStdString();
    return {};
  }
  node.write(QJsonDocument(inputs).toJson(QJsonDocument::Compact));
  node.closeWriteChannel();
  if (!node.waitForFinished(30'000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
    ADD_FAILURE() << "presign.js failed: " << node.readAllStandardError().toStdString();
    return {};
  }
  std::vector<std::string> urls;
  for (const QJsonValue& value : QJsonDocument::fromJson(node.readAllStandardOutput()).array())
    urls.push_back(value.toString().toStdString());
  return urls;
}

TEST(S3Signer, MatchesTheReferenceSigner) {
  ASSERT_TRUE(QFileInfo::exists(peersDirectory() + QStringLiteral("/node_modules/@smithy/signature-v4")))
      << "run scripts/peers install first";
  const QString date = QStringLiteral("2024-03-01T12:34:56Z");
  const QDateTime signingTime = QDateTime::fromString(date, Qt::ISODate);
  const QString access = QStringLiteral("AKIDEXAMPLE");
  const QString secret = QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  const S3Signer::QueryItems part{{QStringLiteral("partNumber"), QStringLiteral("7")},
                                  {QStringLiteral("uploadId"), QStringLiteral("2~x/Y+z=")}};
  const std::vector<ReferenceCase> cases = {
      {"PUT", "https", "s3.eu-central-1.amazonaws.com", -1, "photos", "2024-03-01 12-00-00/a b/c.txt", "eu-central-1", {}},
      {"PUT", "https", "acct.r2.cloudflarestorage.com", -1, "photos", "dir/x+y=z.bin", "auto", part},
      {"POST", "http", "127.0.0.1", 9000, "b", "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC/\xE6\x97\xA5\xE6\x9C\xAC.pdf", "auto",
       {{QStringLiteral("uploads"), QString()}}},
      {"DELETE", "https", "minio.example", 443, "b", "k/l", "us-east-1",
       {{QStringLiteral("uploadId"), QStringLiteral("abc")}}},
      {"GET", "http", "minio.example", 80, "b", "", "us-east-1", {}},
      {"GET", "https", "minio.example", 80, "b", "k", "us-east-1", {}},
      {"PUT", "http", "minio.example", 443, "b", "k", "us-east-1", {}},
      {"PUT", "https", "s3.amazonaws.com", 9000, "bucket-1", "'quotes' & (parens)!*~", "us-east-1",
       {{QStringLiteral("X-Amz-Expires"), QStringLiteral("5")}}},
  };

  QJsonArray inputs;
  std::vector<std::string> ours;
  for (const ReferenceCase& c : cases) {
    const QString host = QString::fromUtf8(c.host);
    const QString bucket = QString::fromUtf8(c.bucket);
    const QString key = QString::fromUtf8(c.key);
    const bool virtualHosted = host.endsWith(QLatin1String("amazonaws.com"));
    const QString endpoint = QString::fromUtf8(c.scheme) + QStringLiteral("://") + host +
                             (c.port < 0 ? QString() : QLatin1Char(':') + QString::number(c.port));
    const std::optional<QUrl> object = S3Signer::objectURL(endpoint, bucket, key);
    ASSERT_TRUE(object) << c.host;
    const S3Signer signer(access, secret, QString::fromUtf8(c.region));
    ours.push_back(text(signer.presign(QString::fromUtf8(c.method), *object, c.query, 21600, signingTime)));

    QJsonObject query;
    for (auto it = c.query.cbegin(); it != c.query.cend(); ++it) query.insert(it.key(), it.value());
    inputs.append(QJsonObject{
        {QStringLiteral("method"), QString::fromUtf8(c.method)},
        {QStringLiteral("protocol"), QString::fromUtf8(c.scheme)},
        {QStringLiteral("hostname"), virtualHosted ? bucket + QLatin1Char('.') + host : host},
        {QStringLiteral("port"), c.port < 0 ? QJsonValue() : QJsonValue(c.port)},
        {QStringLiteral("path"), virtualHosted ? key : bucket + QLatin1Char('/') + key},
        {QStringLiteral("query"), query},
        {QStringLiteral("expires"), 21600},
        {QStringLiteral("date"), date},
        {QStringLiteral("accessKeyId"), access},
        {QStringLiteral("secretAccessKey"), secret},
        {QStringLiteral("region"), QString::fromUtf8(c.region)},
    });
  }

  const std::vector<std::string> reference = referenceUrls(inputs);
  ASSERT_EQ(reference.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], reference[i]) << "case " << i;
}

// A header signed beside the host must reach the storage service with the request, and is signed as the
// reference signer signs it, whatever the case and blanks it is given with.
TEST(S3Signer, SignedHeadersMatchTheReferenceSigner) {
  ASSERT_TRUE(QFileInfo::exists(peersDirectory() + QStringLiteral("/node_modules/@smithy/signature-v4")))
      << "run scripts/peers install first";
  const QString date = QStringLiteral("2024-03-01T12:34:56Z");
  const S3Signer signer(QStringLiteral("AKIDEXAMPLE"),
                        QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), QStringLiteral("auto"));
  const struct {
    const char* method;
    S3Signer::QueryItems query;
    S3Signer::Headers headers;
  } cases[] = {
      {"PUT", {}, {{QStringLiteral("If-None-Match"), QStringLiteral("*")}}},
      {"POST",
       {{QStringLiteral("uploadId"), QStringLiteral("2~x/Y+z=")}},
       {{QStringLiteral(" if-none-match "), QStringLiteral("  * ")}}},
      {"PUT",
       {},
       {{QStringLiteral("Host"), QStringLiteral("elsewhere.example")},
        {QStringLiteral("X-Custom"), QStringLiteral("a   b")}}},
  };
  const char* const referenceHeaders[][2] = {
      {"if-none-match", "*"}, {"if-none-match", "*"}, {"x-custom", "a b"}};

  QJsonArray inputs;
  std::vector<std::string> ours;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::optional<QUrl> object =
        S3Signer::objectURL(QStringLiteral("https://acct.r2.cloudflarestorage.com"), QStringLiteral("photos"),
                            QStringLiteral("2024-03-01 12-00-00 2/a.txt"));
    ASSERT_TRUE(object);
    const std::optional<QUrl> presigned =
        signer.presign(QString::fromLatin1(cases[i].method), *object, cases[i].query, 21600,
                       QDateTime::fromString(date, Qt::ISODate), cases[i].headers);
    ours.push_back(text(presigned));
    EXPECT_EQ(QUrlQuery(presigned.value_or(QUrl()))
                  .queryItemValue(QStringLiteral("X-Amz-SignedHeaders"), QUrl::FullyDecoded),
              QStringLiteral("host;") + QLatin1String(referenceHeaders[i][0]));

    QJsonObject query;
    for (auto it = cases[i].query.cbegin(); it != cases[i].query.cend(); ++it)
      query.insert(it.key(), it.value());
    inputs.append(QJsonObject{
        {QStringLiteral("method"), QString::fromLatin1(cases[i].method)},
        {QStringLiteral("protocol"), QStringLiteral("https")},
        {QStringLiteral("hostname"), QStringLiteral("acct.r2.cloudflarestorage.com")},
        {QStringLiteral("port"), QJsonValue()},
        {QStringLiteral("path"), QStringLiteral("photos/2024-03-01 12-00-00 2/a.txt")},
        {QStringLiteral("query"), query},
        {QStringLiteral("expires"), 21600},
        {QStringLiteral("date"), date},
        {QStringLiteral("accessKeyId"), signer.accessKeyID()},
        {QStringLiteral("secretAccessKey"), signer.secretAccessKey()},
        {QStringLiteral("region"), signer.region()},
        {QStringLiteral("headers"),
         QJsonObject{{QLatin1String(referenceHeaders[i][0]), QLatin1String(referenceHeaders[i][1])}}},
    });
  }
  const std::vector<std::string> reference = referenceUrls(inputs);
  ASSERT_EQ(reference.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], reference[i]) << "case " << i;
  // The same request without the header is another request.
  EXPECT_NE(ours[0],
            text(signer.presign(
                QStringLiteral("PUT"),
                *S3Signer::objectURL(QStringLiteral("https://acct.r2.cloudflarestorage.com"),
                                     QStringLiteral("photos"), QStringLiteral("2024-03-01 12-00-00 2/a.txt")),
                {}, 21600, QDateTime::fromString(date, Qt::ISODate))));
}

}  // namespace
}  // namespace pm
