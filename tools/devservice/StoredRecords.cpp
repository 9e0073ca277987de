/*
 * Works out a stored file's state from its fields: whether every part of its plan is held, whether
 * it can be served, and its length before sealing.
 */
#include "StoredRecords.h"

#include "SealedFormat.h"

#include <algorithm>

namespace pm::dev {

namespace {

constexpr qint64 kChunkSize = 4'194'304;

}  // namespace

bool StoredFile::isComplete() const {
  if (withdrawn || !holdsEveryPart()) return false;
  // A single-part plan (no partSize) needs no confirmation, but a multi-part one does.
  return !partSize || confirmed;
}

bool StoredFile::holdsEveryPart() const {
  if (partCount < 1 || etags.size() != partCount) return false;
  // Numbered 1 to the count; an earlier state may hold others in their place.
  return etags.firstKey() == 1 && etags.lastKey() == partCount;
}

bool StoredFile::operator==(const StoredFile& other) const {
  return id == other.id && path == other.path && contentType == other.contentType && size == other.size &&
         partSize == other.partSize && partCount == other.partCount && etags == other.etags &&
         partFiles == other.partFiles && confirmed == other.confirmed && withdrawn == other.withdrawn;
}

QString StoredFile::partFileName(int partNumber) const {
  // A part with no recorded file name falls back to "part-<n>".
  return partFiles.value(partNumber, QStringLiteral("part-%1").arg(partNumber));
}

qint64 StoredFile::plainSize() const {
  const qint64 records = size - kSealedHeaderSize;
  // Rounds up, since each record holds at most kChunkSize plain bytes plus kSealedRecordOverhead,
  // and an empty file still counts as one record.
  const qint64 count = std::max<qint64>(
      (records + kChunkSize + kSealedRecordOverhead - 1) / (kChunkSize + kSealedRecordOverhead), 1);
  // Clamped at 0 when the sealed size is shorter than the header plus one record's overhead.
  return std::max<qint64>(records - kSealedRecordOverhead * count, 0);
}

}  // namespace pm::dev
