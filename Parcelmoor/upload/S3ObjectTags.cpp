/*
 * Works out which ETags can be compared with bytes. It strips a tag to a bare lower-case MD5 or
 * "md5-count" form, predicts a completed multipart object's tag from its parts' tags, and hashes a
 * local file on the transfer pool for the single-request tag.
 */
#include "S3ObjectTags.h"

#include <QCryptographicHash>
#include <QFile>

#include "platform/Async.h"

namespace pm::s3tags {

namespace {

// Only lower-case digits pass, so a tag must be lowered first, as comparableTag does.
bool isDigest(QByteArrayView hex) {
  if (hex.size() != 32) return false;
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<QByteArray> comparableTag(const QByteArray& etag) {
  QByteArray tag = etag.trimmed().toLower();
  if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"')) tag = tag.mid(1, tag.size() - 2);
  const qsizetype hyphen = tag.indexOf('-');
  if (hyphen < 0) return isDigest(tag) ? std::optional(tag) : std::nullopt;
  bool counted = false;
  const qint64 parts = tag.mid(hyphen + 1).toLongLong(&counted);
  // The text after the hyphen must parse as a count of at least 1 and the text before it must be a
  // digest, so "-x" or a "-0" suffix gives nothing.
  if (!counted || parts < 1 || !isDigest(QByteArrayView(tag).first(hyphen))) return std::nullopt;
  return tag;
}

std::optional<QByteArray> multipartTag(const QList<s3multipart::FinishedPart>& parts) {
  if (parts.isEmpty()) return std::nullopt;
  QCryptographicHash digests(QCryptographicHash::Md5);
  for (const s3multipart::FinishedPart& part : parts) {
    const std::optional<QByteArray> tag = comparableTag(part.etag.toLatin1());
    // A part tag that is itself multipart has no single MD5 to feed the hash.
    if (!tag || tag->contains('-')) return std::nullopt;
    digests.addData(QByteArray::fromHex(*tag));
  }
  // For example, three parts hash their three raw 16-byte digests together, giving that MD5's hex
  // followed by "-3".
  return digests.result().toHex() + '-' + QByteArray::number(parts.size());
}

QCoro::Task<std::optional<QByteArray>> singlePutTag(QString path) {
  auto digest = [path]() -> std::optional<QByteArray> {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&file)) return std::nullopt;
    return md5.result().toHex();
  };
  std::optional<QByteArray> tag = co_await runOnWorker(fileTransferPool(), std::move(digest));
  co_return tag;
}

}  // namespace pm::s3tags
