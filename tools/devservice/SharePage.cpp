/*
 * Serves the public pages of sealed buckets: a listing of a bucket's complete files and a download
 * of one of them. Each handler looks the bucket up in one read of the store. Both give the same
 * 404 page when the bucket is unknown or unsealed, or when the file is missing or incomplete. A
 * download decrypts the stored part files through a SealedStreamReader that the stream callback
 * keeps. Each call of that callback hands out plaintext up to the end of one chunk.
 */
#include "SharePage.h"

#include <QLocale>

#include <memory>

#include "Attachment.h"
#include "DevStore.h"
#include "SealedStreamReader.h"
#include "platform/DataSizeText.h"

namespace pm::dev {

namespace {

Reply nothingHere() {
  return Reply::page(
      404, QStringLiteral("Nothing here"),
      QStringLiteral("<p>This link leads to no sealed bucket, or the file was withdrawn.</p>"));
}

}  // namespace

SharePage::SharePage(DevStore& store) : store_(store) {}

void SharePage::install(Router& router) {
  // The first capture is the bucket id. On the download route, the second capture is the file id.
  router.route("GET", QStringLiteral("/s/([^/]+)"), Router::Access::open,
               [this](const Request& r) { return listing(r); });
  router.route("GET", QStringLiteral("/s/([^/]+)/([^/]+)"), Router::Access::open,
               [this](const Request& r) { return download(r); });
}

Reply SharePage::listing(const Request& request) {
  std::optional<StoredBucket> bucket;
  QList<StoredFile> files;
  store_.read([&](StoreTransaction& transaction) {
    bucket = transaction.bucket(request.captures.value(0));
    // Files are read only for a sealed bucket, so an unsealed bucket lists nothing even before the
    // check below.
    if (bucket && bucket->sealed) files = transaction.files(bucket->id);
  });
  if (!bucket || !bucket->sealed) return nothingHere();
  QString rows;
  int count = 0;
  for (const StoredFile& file : std::as_const(files)) {
    // Files that are not complete are left out of both the rows and the count.
    if (!file.isComplete()) continue;
    ++count;
    rows += QStringLiteral("<tr><td><a href=\"/s/%1/%2\">%3</a></td><td>%4</td></tr>")
                .arg(bucket->id, file.id, file.path.toHtmlEscaped(),
                     dataSizeText(file.plainSize(), QLocale::c()));
  }
  // A bucket sealed before seals kept their time can only be dated by when it was opened.
  const QString when =
      bucket->sealedAt ? QStringLiteral("shared %1").arg(bucket->sealedAt->toString(Qt::ISODate))
                       : QStringLiteral("from a bucket opened %1").arg(bucket->created.toString(Qt::ISODate));
  // The singular is used only for exactly one file.
  return Reply::page(
      200, QStringLiteral("Shared files"),
      QStringLiteral("<p>%1, %2.</p><table>%3</table>")
          .arg(count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count), when, rows));
}

Reply SharePage::download(const Request& request) {
  std::optional<StoredBucket> bucket;
  std::optional<StoredFile> file;
  store_.read([&](StoreTransaction& transaction) {
    bucket = transaction.bucket(request.captures.value(0));
    if (bucket && bucket->sealed) file = transaction.file(bucket->id, request.captures.value(1));
  });
  // A file is looked up only inside a sealed bucket, so a file that was found means bucket is set
  // and sealed too.
  if (!file || !file->isComplete()) return nothingHere();

  QStringList parts;
  // Part files are numbered from 1 to partCount, and the reader needs them in that order to see
  // one continuous stream.
  for (int number = 1; number <= file->partCount; ++number)
    parts.append(store_.partFile(bucket->id, *file, number));
  // Shared ownership lets the stream callback keep the reader after this handler returns, with its
  // open part file and its last opened chunk.
  auto reader = std::make_shared<SealedStreamReader>(parts, bucket->key);
  // The header and the record layout are checked before any head is sent, so a file that cannot be
  // a sealed stream still gets a full error page.
  if (!reader->open()) {
    return Reply::page(500, QStringLiteral("Unreadable file"),
                       QStringLiteral("<p>The stored file cannot be opened: %1.</p>")
                           .arg(reader->failure().toHtmlEscaped()));
  }
  Reply reply;
  // Whatever the client announced, a download is bytes to save, never a page to render here.
  reply.contentType = "application/octet-stream";
  // Only the last segment of the stored path names the saved file.
  reply.headers.insert("Content-Disposition", attachment(file->path.section(QLatin1Char('/'), -1)));
  // The announced length is the plaintext size, which the reader worked out from the part sizes.
  reply.streamLength = reader->plainSize();
  // Runs after the answer's head went out, so a chunk that does not open breaks the download off.
  reply.stream = [reader](qint64 offset, qint64 length, const Reply::Write& write) {
    const std::optional<QByteArray> plain = reader->readAt(offset, length);
    if (!plain) {
      qWarning("download broken off: %s", qPrintable(reader->failure()));
      return false;
    }
    // The callback answers with whether the write went through.
    return write(plain->constData(), plain->size());
  };
  return reply;
}

}  // namespace pm::dev
