#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pm::dev {

// Opens a sealed "PMR1" stream (the part files of one uploaded file, in part order) one chunk at a time:
// header "PMR1" and the chunk size (32-bit big-endian), then records of nonce (12), tag (16) and
// ciphertext, each chunk but the last a full chunk, authenticated with its index (32-bit big-endian) and a
// last-chunk byte. So a download never holds more than one chunk, and a stream that was cut, extended,
// reordered or altered fails at the record where it stops being right. Every record but the last has the
// same length, so a download that starts inside the file reads from the record holding its first byte.
class SealedStreamReader {
 public:
  SealedStreamReader(QStringList partFiles, QByteArray key);

  // Reads the header and works out the record layout from the stream's length. False (see failure()) when
  // the parts are missing or the stream cannot be a sealed stream.
  bool open();
  // The plaintext length, once open() succeeded.
  qint64 plainSize() const { return plainSize_; }
  bool atEnd() const { return next_ >= count_; }
  // The next chunk's plaintext; nothing (see failure()) when it does not open.
  std::optional<QByteArray> nextChunk();
  // Plaintext from `offset` (below plainSize()) on: at most `length` bytes, and no further than the end of
  // the chunk holding `offset`, so that one chunk is opened per call; nothing (see failure()) when that
  // chunk does not open. Reading on from where the last call ended opens each chunk once.
  std::optional<QByteArray> readAt(qint64 offset, qint64 length);
  const QString& failure() const { return failure_; }

 private:
  bool read(char* into, qint64 length);
  // Makes the chunk `index` the next one; false when its record cannot be reached.
  bool moveTo(qint64 index);

  QStringList partFiles_;
  QList<qint64> partSizes_;
  QByteArray key_;
  qsizetype partIndex_ = 0;
  std::unique_ptr<QFile> part_;
  qint64 chunkSize_ = 0;
  qint64 count_ = 0;
  qint64 lastRecord_ = 0;
  qint64 plainSize_ = 0;
  qint64 next_ = 0;
  // The chunk readAt() opened last, and its index (-1: none yet).
  QByteArray opened_;
  qint64 openedIndex_ = -1;
  QString failure_;
};

}  // namespace pm::dev
