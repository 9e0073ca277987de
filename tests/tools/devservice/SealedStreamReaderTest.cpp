/*
 * Checks that the dev service's sealed stream reader opens what writeSealedParts produces. It
 * covers whole files across chunk and part boundaries, reads from any offset, and the refusal of
 * changed, cut, wrong-key or missing streams. Each test seals seeded random bytes under a 32-byte
 * key in a temporary root, then calls open() on the part list before any read. A failed read
 * leaves no plain bytes and a non-empty failure() text.
 */
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "SealedStreamReader.h"
#include "support/TestSupport.h"
#include "upload/SealedParts.h"

namespace pm {
namespace {

// Returns an empty array as soon as one chunk fails, so an empty file and a broken stream look
// alike here; callers tell them apart with failure().
QByteArray readAll(dev::SealedStreamReader& reader) {
  QByteArray plain;
  while (!reader.atEnd()) {
    const auto chunk = reader.nextChunk();
    if (!chunk) return {};
    plain += *chunk;
  }
  return plain;
}

// Seed 7 gives the same bytes on every run; fillRange writes size / 4 whole 32-bit words into the
// buffer.
QByteArray someBytes(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  return bytes;
}

// Whatever the agent seals, cut into parts of any size, opens back to the file.
TEST(SealedStreamReader, OpensWhatTheUploaderSealsAtEveryChunkAndPartBoundary) {
  const QByteArray key(32, 'K');
  constexpr qint64 kChunk = 4'194'304;
  // Sizes sit at and one past the 4,194,304-byte chunk, and one file is empty. Part limits of 7
  // and 36 bytes spread the sealed output over many parts, while 1 << 30 keeps it in one.
  const struct {
    qint64 size;
    qint64 limit;
  } cases[] = {{0, 1 << 20}, {1, 7}, {kChunk, 1 << 30}, {kChunk + 1, 1 << 20}, {2 * kChunk, kChunk + 36},
               {10'000, 36}};
  for (const auto& c : cases) {
    test::TempRoot root;
    const QByteArray plain = someBytes(c.size);
    const QString source = root.write(QStringLiteral("source"), plain);
    const QStringList parts = writeSealedParts(source, key, root.file(QStringLiteral("parts")), c.limit);

    dev::SealedStreamReader reader(parts, key);
    ASSERT_TRUE(reader.open()) << c.size << ": " << reader.failure().toStdString();
    EXPECT_EQ(reader.plainSize(), c.size);
    EXPECT_EQ(readAll(reader), plain)
        << c.size << " in parts of " << c.limit << ": " << reader.failure().toStdString();
  }
}

// A download resumed anywhere in the file reads from the chunk holding its first byte, across the parts,
// and a read further back opens that chunk again.
TEST(SealedStreamReader, ReadsFromAnyOffsetToTheEndOfItsChunk) {
  const QByteArray key(32, 'K');
  constexpr qint64 kChunk = 4'194'304;
  test::TempRoot root;
  const QByteArray plain = someBytes(2 * kChunk + 5);
  const QString source = root.write(QStringLiteral("source"), plain);
  const QStringList parts = writeSealedParts(source, key, root.file(QStringLiteral("parts")), 1'000'000);
  dev::SealedStreamReader reader(parts, key);
  ASSERT_TRUE(reader.open());
  // The offsets jump backwards, from kChunk + 1 to 0 and later to 7, so a chunk already left
  // behind has to be opened again.
  for (const qint64 offset :
       {kChunk + 1, qint64(0), kChunk - 3, kChunk, 2 * kChunk + 4, qint64(999'999), qint64(7)}) {
    SCOPED_TRACE(offset);
    // A read stops at the end of the chunk holding offset. For offset kChunk - 3 the chunk ends at
    // kChunk, so a 10-byte read yields 3 bytes; at 2 * kChunk + 4 the end of the file leaves 1
    // byte.
    const qint64 chunkEnd = std::min((offset / kChunk + 1) * kChunk, qint64(plain.size()));
    EXPECT_EQ(reader.readAt(offset, 10), plain.mid(offset, std::min<qint64>(10, chunkEnd - offset)));
    EXPECT_EQ(reader.readAt(offset, kChunk * 4), plain.mid(offset, chunkEnd - offset));
  }
  // An offset equal to the file size lies in no chunk, so no value comes back.
  EXPECT_FALSE(reader.readAt(plain.size(), 1).has_value());
}

TEST(SealedStreamReader, AStreamThatWasChangedDoesNotOpen) {
  const QByteArray key(32, 'K');
  const auto sealed = [&](test::TempRoot& root) {
    const QString source = root.write(QStringLiteral("source"), someBytes(4'194'304 + 100));
    return writeSealedParts(source, key, root.file(QStringLiteral("parts")), 1 << 30).first();
  };
  // Flips the lowest bit of the byte at offset in place.
  const auto flipByte = [](const QString& part, qint64 offset) {
    QFile file(part);
    file.open(QIODevice::ReadWrite);
    file.seek(offset);
    char byte = 0;
    file.getChar(&byte);
    file.seek(offset);
    file.putChar(char(byte ^ 1));
  };
  const struct {
    const char* change;
    std::function<void(const QString&)> apply;
    bool opens;  // whether the header and layout still pass, so only a chunk fails
  } cases[] = {
      {"a ciphertext byte", [&](const QString& part) { flipByte(part, 100); }, true},
      {"the last chunk's tag", [&](const QString& part) { flipByte(part, 8 + 4'194'304 + 28 + 12); }, true},
      {"cut off inside the last record",
       [](const QString& part) { QFile(part).resize(QFile(part).size() - 120); }, false},
      {"the magic", [&](const QString& part) { flipByte(part, 0); }, false},
  };
  for (const auto& c : cases) {
    test::TempRoot root;
    const QString part = sealed(root);
    c.apply(part);
    dev::SealedStreamReader reader({part}, key);
    const bool opened = reader.open();
    EXPECT_EQ(opened, c.opens) << c.change;
    if (opened) {
      // A stream that opens but holds a bad chunk gives no plain bytes and names a failure.
      EXPECT_TRUE(readAll(reader).isEmpty()) << c.change;
      EXPECT_FALSE(reader.failure().isEmpty()) << c.change;
    }
  }
  test::TempRoot root;
  // open() accepts a wrong key here; only the first chunk then fails to come back.
  dev::SealedStreamReader wrongKey({sealed(root)}, QByteArray(32, 'X'));
  ASSERT_TRUE(wrongKey.open());
  EXPECT_FALSE(wrongKey.nextChunk().has_value());
  dev::SealedStreamReader missing({root.file(QStringLiteral("nowhere"))}, key);
  EXPECT_FALSE(missing.open());
}

}  // namespace
}  // namespace pm
