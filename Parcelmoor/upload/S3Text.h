#pragma once

#include <QCoreApplication>
#include <QString>

namespace pm {

// The messages of an S3 upload, its multipart steps' among them, share the S3 uploader's translation context.
inline QString s3Text(const char* text) { return QCoreApplication::translate("CustomS3Uploader", text); }

}  // namespace pm
