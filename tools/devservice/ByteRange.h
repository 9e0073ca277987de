#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace pm::dev {

// What to send of a body of `size` bytes for a request's "Range" header (empty when it sent none): a
// download manager, `curl -C -` or `wget -c` resumes a broken download by asking for the bytes it lacks,
// and appends whatever comes back under that range. One range of bytes, satisfiable, is answered with
// exactly those bytes; every other header (several ranges, another unit, anything that does not parse)
// is answered with the whole body as such, which no client takes for a part; a range that starts past the
// end is refused.
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };

  Kind kind = Kind::whole;
  qint64 first = 0;  // for a part: the first byte's offset and how many bytes
  qint64 length = 0;

  static ByteRange of(const QByteArray& header, qint64 size);
  // "bytes <first>-<last>/<size>" for a part, "bytes */<size>" for a refusal.
  QByteArray contentRange(qint64 size) const;
};

}  // namespace pm::dev
