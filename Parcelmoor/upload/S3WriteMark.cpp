#include "S3WriteMark.h"

#include "platform/Crypto.h"

namespace pm::s3mark {

namespace {

constexpr int kMarkBytes = 16;

}  // namespace

QString header() { return QStringLiteral("x-amz-meta-parcelmoor-write"); }

QByteArray make() { return crypto::requireRandomBytes(kMarkBytes).toHex(); }

Maker makerOf(const QByteArray& told, const QByteArray& mark) {
  const QByteArray trimmed = told.trimmed();
  if (trimmed.isEmpty()) return Maker::unmarked;
  // An empty mark is no write's: nothing is ever proved by one.
  return !mark.isEmpty() && trimmed == mark ? Maker::thisWrite : Maker::anotherWrite;
}

}  // namespace pm::s3mark
