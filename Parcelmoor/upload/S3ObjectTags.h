#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

#include "upload/S3Multipart.h"

// What an S3 object's ETag says about its bytes, where it says anything: an object written in one request
// is tagged with the MD5 of its bytes, one completed from parts with the MD5 of its parts' MD5s, a hyphen
// and the number of parts. Other tags (an encrypted object's, a service's own) say nothing comparable.
namespace pm::s3tags {

// The tag without its quotes, in lower case; nothing when it is not of one of the two forms above.
std::optional<QByteArray> comparableTag(const QByteArray& etag);

// The tag S3 gives the object completed from `parts`; nothing when a part's tag is no MD5.
std::optional<QByteArray> multipartTag(const QList<s3multipart::FinishedPart>& parts);

// The tag S3 gives the object written in one request with the bytes of the file at `path`, read on the
// file transfer pool (a file of gigabytes takes a while); nothing when it cannot be read.
QCoro::Task<std::optional<QByteArray>> singlePutTag(QString path);

}  // namespace pm::s3tags
