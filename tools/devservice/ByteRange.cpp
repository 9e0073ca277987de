/*
 * Turns a "Range" header and a body size into a whole body, one part or a refusal, and formats the
 * matching "Content-Range" value; of() decides and contentRange() reports what it chose.
 */
#include "ByteRange.h"

#include <algorithm>
#include <limits>

namespace pm::dev {

namespace {

bool isDigits(const QByteArray& text) {
  return !text.isEmpty() &&
         std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// The offset `digits` name; one that does not fit in 64 bits lies past any end.
qint64 offsetOf(const QByteArray& digits) {
  bool fits = false;
  const qint64 offset = digits.toLongLong(&fits);
  return fits ? offset : std::numeric_limits<qint64>::max();
}

}  // namespace

ByteRange ByteRange::of(const QByteArray& header, qint64 size) {
  const ByteRange whole;
  const ByteRange unsatisfiable{Kind::unsatisfiable};
  const QByteArray trimmed = header.trimmed();
  // A body of zero bytes, or a unit other than "bytes" (in any case), is answered whole.
  if (size <= 0 || !trimmed.toLower().startsWith("bytes=")) return whole;
  const QByteArray set = trimmed.mid(6);
  const qsizetype dash = set.indexOf('-');
  if (set.contains(',') || dash < 0) return whole;
  const QByteArray from = set.left(dash).trimmed();
  const QByteArray to = set.mid(dash + 1).trimmed();

  if (from.isEmpty()) {
    // "-n": the last n bytes, all of them when the body is shorter.
    if (!isDigits(to)) return whole;
    // "-500" on a 300-byte body gives length 300 from offset 0; "-0" gives length 0 and is
    // refused.
    const qint64 length = std::min(offsetOf(to), size);
    if (length == 0) return unsatisfiable;
    return ByteRange{Kind::part, size - length, length};
  }
  if (!isDigits(from) || (!to.isEmpty() && !isDigits(to))) return whole;
  const qint64 first = offsetOf(from);
  // An open end runs to the last byte: "90-" on 100 bytes gives first 90, length 10.
  const qint64 last = to.isEmpty() ? std::numeric_limits<qint64>::max() : offsetOf(to);
  // "5-3" is malformed, so the whole body goes.
  if (last < first) return whole;
  if (first >= size) return unsatisfiable;
  // The end is clamped: "0-999" on 100 bytes gives length 100.
  return ByteRange{Kind::part, first, std::min(last, size - 1) - first + 1};
}

QByteArray ByteRange::contentRange(qint64 size) const {
  if (kind != Kind::part) return "bytes */" + QByteArray::number(size);
  return "bytes " + QByteArray::number(first) + '-' + QByteArray::number(first + length - 1) + '/' +
         QByteArray::number(size);
}

}  // namespace pm::dev
