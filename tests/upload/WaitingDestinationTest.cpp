#include <gtest/gtest.h>

#include "upload/WaitingDestination.h"

namespace pm {
namespace {

TEST(WaitingDestinationTest, GivesBackAnEqualDestination) {
  const QString presigned = QStringLiteral(
      "https://bucket.s3.eu-west-1.amazonaws.com/folder/a%20b%2Bc.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
      "&X-Amz-Credential=AKIA%2F20240101%2Feu-west-1%2Fs3%2Faws4_request&X-Amz-Signature=ab%2Bcd%3D");
  const QUrl addresses[] = {
      QUrl(presigned),
      QUrl(QStringLiteral("http://127.0.0.1:9/u")),
      QUrl(QStringLiteral("http://[::1]:8080/p?q=1#frag")),
      QUrl(QStringLiteral("https://user:p%40ss@example.com/Fotos/Grüße ünd Ähre.jpg")),
      QUrl(QStringLiteral("https://example.com/a%2Fb/%7Euser?x=%25&y=a+b")),
      QUrl::fromEncoded("https://example.com/raw%FFbyte"),
      QUrl(QStringLiteral("http://[::1")),  // invalid: keeps its error
      QUrl(),
  };
  for (const QUrl& url : addresses) {
    const UploadDestination given{QUuid::createUuid(), url, QStringLiteral("POST"),
                                  {{QStringLiteral("x-amz-acl"), QStringLiteral("private")}}};
    const UploadDestination back = WaitingDestination(given).destination();
    EXPECT_EQ(back, given) << url.toString().toStdString();
    EXPECT_EQ(back.url.toEncoded(), url.toEncoded()) << url.toString().toStdString();
    EXPECT_EQ(back.url.isValid(), url.isValid()) << url.toString().toStdString();
    EXPECT_EQ(back.url.errorString(), url.errorString()) << url.toString().toStdString();
  }
}

}  // namespace
}  // namespace pm
