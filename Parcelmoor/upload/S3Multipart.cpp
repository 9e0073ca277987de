/*
 * Builds the pieces of an S3 multipart upload: how many parts a size splits into, each finished
 * part's number and ETag as an XML element, and the CompleteMultipartUpload body joining those
 * elements in list order, sent as UTF-8.
 */
#include "S3Multipart.h"

#include "upload/S3Text.h"

namespace pm::s3multipart {

namespace {

QString escapedEtag(QString etag) {
  // "&" first, so the entities written for "<" and ">" are not escaped again; quotes stay as sent.
  etag.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  etag.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  etag.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  return etag;
}

}  // namespace

UploadError fileChanged() { return UploadError::rejected(s3Text("This file changed while it was being uploaded.")); }

// Ceiling division: size 10 with part size 4 gives 2 + 1 = 3 parts; a size or part size below 1
// gives 0 parts.
qint64 partCount(qint64 size, qint64 partSize) {
  if (size < 1 || partSize < 1) return 0;
  return size / partSize + (size % partSize == 0 ? 0 : 1);
}

QString partElement(qint64 partNumber, const QString& etag) {
  return QLatin1String("<Part><PartNumber>") + QString::number(partNumber) + QLatin1String("</PartNumber><ETag>") +
         escapedEtag(etag) + QLatin1String("</ETag></Part>");
}

QByteArray completeMultipartBody(const QList<FinishedPart>& parts) {
  QString document = QStringLiteral("<CompleteMultipartUpload>");
  for (const FinishedPart& part : parts) document += partElement(part.number, part.etag);
  document += QLatin1String("</CompleteMultipartUpload>");
  return document.toUtf8();
}

}  // namespace pm::s3multipart
