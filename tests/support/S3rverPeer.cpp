#include "S3rverPeer.h"

#include <httplib.h>

#include "HttplibBytes.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace pm::test {

namespace {

// Each piece of the key percent-encoded, the slashes kept.
std::string objectPath(const QString& bucket, const QString& key) {
  // Bucket "b" and key "a b/c" give "/b/a%20b/c".
  QByteArray path = "/" + QUrl::toPercentEncoding(bucket);
  for (const QString& piece : key.split(QLatin1Char('/'))) path += "/" + QUrl::toPercentEncoding(piece);
  return path.toStdString();
}

QStringList s3rverArguments(const QStringList& buckets) {
  QStringList arguments;
  // Buckets {"a", "b"} give "--bucket a --bucket b".
  for (const QString& bucket : buckets) arguments << QStringLiteral("--bucket") << bucket;
  return arguments;
}

}  // namespace

S3rverPeer::S3rverPeer(const QStringList& buckets)
    : node_(QStringLiteral("start-s3rver.js"), s3rverArguments(buckets)) {}

std::optional<QByteArray> S3rverPeer::object(const QString& bucket, const QString& key) const {
  httplib::Client client("127.0.0.1", port());
  client.set_url_encode(false);
  const httplib::Result result = client.Get(objectPath(bucket, key));
  // A failed connection and any status other than 200 both give std::nullopt.
  if (!result || result->status != 200) return std::nullopt;
  return bytes(result->body);
}

bool S3rverPeer::put(const QString& bucket, const QString& key, const QByteArray& bytes) const {
  httplib::Client client("127.0.0.1", port());
  client.set_url_encode(false);
  const httplib::Result result =
      client.Put(objectPath(bucket, key), bytes.toStdString(), "application/octet-stream");
  return result && result->status == 200;
}

QStringList S3rverPeer::keys(const QString& bucket, const QString& prefix) const {
  httplib::Client client("127.0.0.1", port());
  client.set_url_encode(false);
  // A ListObjectsV2 request (list-type=2); an empty prefix matches every key.
  const std::string path = "/" + QUrl::toPercentEncoding(bucket).toStdString() +
                           "?list-type=2&prefix=" + QUrl::toPercentEncoding(prefix).toStdString();
  const httplib::Result result = client.Get(path);
  if (!result || result->status != 200) return {};

  QStringList keys;
  QXmlStreamReader reader(bytes(result->body));
  while (!reader.atEnd()) {
    reader.readNext();
    // Every <Key> element of the answer is taken, wherever it stands in the XML.
    if (reader.isStartElement() && reader.name() == QLatin1String("Key")) keys.append(reader.readElementText());
  }
  return keys;
}

}  // namespace pm::test
