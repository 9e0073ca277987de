#include <gtest/gtest.h>

#include "upload/CompactUrl.h"

namespace pm {
namespace {

TEST(CompactUrlTest, GivesBackAnEqualAddress) {
  const QUrl addresses[] = {
      QUrl(QStringLiteral("http://127.0.0.1:9/api/uploads/bucket-1/file-2/1")),
      QUrl(QStringLiteral("https://bucket.s3.example.com/a%20b%2Bc.txt?X-Amz-Signature=ab%2Bcd%3D")),
      QUrl(QStringLiteral("http://[::1]:8080/p?q=1#frag")),
      QUrl(QStringLiteral("https://user:p%40ss@example.com/Fotos/Grüße ünd Ähre.jpg")),
      QUrl::fromEncoded("https://example.com/raw%FFbyte"),
      QUrl(QStringLiteral("http://[::1")),  // invalid: keeps its error
      QUrl(),
  };
  for (const QUrl& url : addresses) {
    const QUrl back = CompactUrl(url).url();
    EXPECT_EQ(back, url) << url.toString().toStdString();
    EXPECT_EQ(back.toEncoded(), url.toEncoded()) << url.toString().toStdString();
    EXPECT_EQ(back.isValid(), url.isValid()) << url.toString().toStdString();
    EXPECT_EQ(back.errorString(), url.errorString()) << url.toString().toStdString();
  }
  EXPECT_EQ(CompactUrl().url(), QUrl());
}

}  // namespace
}  // namespace pm
