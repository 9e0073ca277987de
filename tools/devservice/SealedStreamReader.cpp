/*
 * Decrypts a sealed stream that lies end to end across several part files. open() sizes the parts,
 * reads the header through read(), and works out the record count, the last record's length and
 * the plaintext size from the total size alone. nextChunk() then reads one record from the current
 * read position and decrypts it. readAt() maps a plaintext offset to a chunk, and calls moveTo()
 * to move the read position only when that chunk is not already the next one. A failure is kept in
 * failure_, and once it is set, nextChunk() returns nothing.
 */
#include "SealedStreamReader.h"

#include <QFileInfo>
#include <QtEndian>

#include "SealedFormat.h"
#include "platform/Crypto.h"

namespace pm::dev {

namespace {

// A header naming a larger chunk is not one this service would hold in memory.
constexpr qint64 kLargestChunk = 64 * 1024 * 1024;

}  // namespace

SealedStreamReader::SealedStreamReader(QStringList partFiles, QByteArray key)
    : partFiles_(std::move(partFiles)), key_(std::move(key)) {}

bool SealedStreamReader::open() {
  qint64 total = 0;
  for (const QString& file : partFiles_) {
    const QFileInfo info(file);
    if (!info.isFile()) {
      failure_ = QStringLiteral("a part is missing");
      return false;
    }
    // Sizes are kept per part so that moveTo() can turn a position in the whole stream into a part
    // and an offset inside it.
    partSizes_.append(info.size());
    total += info.size();
  }
  char header[kSealedHeaderSize];
  // The length test runs before the header is read, so a stream too short for a header and one
  // record is never read. read() starts at the first part because part_ is still unset.
  if (key_.size() != crypto::kAesKeyBytes || total < kSealedHeaderSize + kSealedRecordOverhead ||
      !read(header, kSealedHeaderSize) || QByteArray(header, 4) != "PMR1") {
    failure_ = QStringLiteral("not a sealed stream");
    return false;
  }
  chunkSize_ = qFromBigEndian<quint32>(header + 4);
  // chunkSize_ holds an unsigned 32-bit value, so zero is the only value the first test rejects.
  if (chunkSize_ <= 0 || chunkSize_ > kLargestChunk) {
    failure_ = QStringLiteral("a chunk size no writer uses");
    return false;
  }
  const qint64 records = total - kSealedHeaderSize;
  const qint64 fullRecord = chunkSize_ + kSealedRecordOverhead;
  // Example, with chunk size 1000 and the 28-byte nonce and tag (fullRecord 1028): 2500 record
  // bytes give count_ = (2500 + 1027) / 1028 = 3, lastRecord_ = 2500 - 2 * 1028 = 444, and
  // plainSize_ = 2500 - 3 * 28 = 2416, which is 1000 + 1000 + 416.
  count_ = std::max<qint64>((records + fullRecord - 1) / fullRecord, 1);
  lastRecord_ = records - (count_ - 1) * fullRecord;
  plainSize_ = records - count_ * kSealedRecordOverhead;
  // With 1040 record bytes, the last record is 12 bytes, too short to hold a nonce and a tag, so
  // the stream fails here.
  if (lastRecord_ < kSealedRecordOverhead) {
    failure_ = QStringLiteral("the stream is cut off");
    return false;
  }
  return true;
}

std::optional<QByteArray> SealedStreamReader::nextChunk() {
  if (atEnd() || !failure_.isEmpty()) return std::nullopt;
  const bool last = next_ == count_ - 1;
  const qint64 recordSize = last ? lastRecord_ : chunkSize_ + kSealedRecordOverhead;
  QByteArray record(recordSize, Qt::Uninitialized);
  if (!read(record.data(), recordSize)) {
    failure_ = QStringLiteral("a part cannot be read");
    return std::nullopt;
  }
  // A record moved to another index, or a record that was not last presented as the last one,
  // changes these five bytes and so fails to open.
  QByteArray aad(5, '\0');
  qToBigEndian<quint32>(quint32(next_), aad.data());
  aad[4] = last ? '\1' : '\0';
  // The nonce sits first in a record and the tag right after it, so the ciphertext starts at the
  // full overhead.
  const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData());
  QByteArray plain(recordSize - kSealedRecordOverhead, Qt::Uninitialized);
  if (!crypto::aesGcmOpen(key_, bytes, bytes + kSealedRecordOverhead, plain.size(), aad,
                          bytes + crypto::kGcmNonceBytes, reinterpret_cast<unsigned char*>(plain.data()))) {
    failure_ = QStringLiteral("chunk %1 does not open under the bucket key").arg(next_);
    return std::nullopt;
  }
  // next_ advances only after a record opened, so a chunk that failed stays the next one.
  ++next_;
  return plain;
}

std::optional<QByteArray> SealedStreamReader::readAt(qint64 offset, qint64 length) {
  if (offset < 0 || offset >= plainSize_ || length <= 0) {
    failure_ = QStringLiteral("no byte of the file at %1").arg(offset);
    return std::nullopt;
  }
  // Example, with chunk size 1000: offset 2300 falls in chunk 2 at from = 300, so at most 700
  // bytes come back.
  const qint64 index = offset / chunkSize_;
  if (index != openedIndex_) {
    // When the wanted chunk is already next_, the read position already sits at its record, so
    // sequential reads never seek.
    if (index != next_ && !moveTo(index)) {
      failure_ = QStringLiteral("a part cannot be read");
      return std::nullopt;
    }
    std::optional<QByteArray> chunk = nextChunk();
    if (!chunk) return std::nullopt;
    opened_ = std::move(*chunk);
    openedIndex_ = index;
  }
  const qint64 from = offset - index * chunkSize_;
  return opened_.mid(from, std::min<qint64>(length, opened_.size() - from));
}

bool SealedStreamReader::moveTo(qint64 index) {
  // Each whole part before the record is subtracted, which leaves the offset inside the part that
  // holds it. A position equal to a part's size falls to the start of the next part.
  qint64 position = kSealedHeaderSize + index * (chunkSize_ + kSealedRecordOverhead);
  for (qsizetype part = 0; part < partSizes_.size(); ++part) {
    if (position >= partSizes_.at(part)) {
      position -= partSizes_.at(part);
      continue;
    }
    part_ = std::make_unique<QFile>(partFiles_.at(part));
    // read() goes on with the part after this one once this one runs out.
    partIndex_ = part + 1;
    if (!part_->open(QIODevice::ReadOnly) || !part_->seek(position)) return false;
    next_ = index;
    return true;
  }
  return false;
}

bool SealedStreamReader::read(char* into, qint64 length) {
  while (length > 0) {
    // Running out of parts before `length` bytes were read is a failure.
    if (!part_ || part_->atEnd()) {
      if (partIndex_ >= partFiles_.size()) return false;
      part_ = std::make_unique<QFile>(partFiles_.at(partIndex_++));
      if (!part_->open(QIODevice::ReadOnly)) return false;
      continue;
    }
    const qint64 got = part_->read(into, length);
    if (got < 0) return false;
    into += got;
    length -= got;
  }
  return true;
}

}  // namespace pm::dev
