#include "StoredRecords.h"

#include "SealedFormat.h"

#include <algorithm>

namespace pm::dev {

namespace {

constexpr qint64 kChunkSize = 4'194'304;

}  // namespace

bool StoredFile::isComplete() const {
  if (withdrawn || etags.size() != partCount) return false;
  return !partSize || confirmed;
}

qint64 StoredFile::plainSize() const {
  const qint64 records = size - kSealedHeaderSize;
  const qint64 count =
      std::max<qint64>((records + kChunkSize + kSealedRecordOverhead - 1) / (kChunkSize + kSealedRecordOverhead), 1);
  return std::max<qint64>(records - kSealedRecordOverhead * count, 0);
}

}  // namespace pm::dev
