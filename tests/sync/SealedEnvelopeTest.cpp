/*
 * Checks SyncStore's sealed envelope byte by byte: a 10-byte header with the rounds count at bytes
 * 6–9, a 16-byte salt at 10, a 12-byte nonce at 26, a 16-byte tag at 38, and the ciphertext from
 * byte 54. The tests seal with SyncStore or with the test helper sealByHand, then open the result.
 * They check which failure each damaged byte, stored rounds count, wrong key or non-payload text
 * yields. They also check that dates are cut to whole seconds and that a failing random source
 * stops sealing.
 */
#include <QElapsedTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "SampleSyncKey.h"
#include "EnvelopeByHand.h"
#include "SyncPayloadPrinting.h"
#include "platform/Crypto.h"
#include "support/TestSupport.h"
#include "sync/SyncStore.h"

namespace pm {
namespace {

using OpeningFailure = PMRS1::Failure;


// Uses whole-second timestamps, so the payload still compares equal after seal and open drop
// fractional seconds.
SyncPayload samplePayload() {
  UploaderConfig config(UploaderConfig::Kind::customS3);
  config.name = QStringLiteral("bucket");
  config.updatedAt = QDateTime(QDate(2024, 3, 1), QTime(10, 0, 0), QTimeZone::utc());
  SyncPayload payload;
  payload.uploaders = {
      SyncEntry{config, S3Credentials{QStringLiteral("AK"), QStringLiteral("SK")}, {}, {}, {}}};
  payload.preferences.insert(QStringLiteral("panelEdge"), SyncPref{QStringLiteral("top"), config.updatedAt});
  return payload;
}

// Returns nothing when the envelope opens and the failure kind on PMRS1::Error; any other
// exception passes through to the test.
std::optional<OpeningFailure> openingFailure(const QByteArray& envelope, const QString& key = kKey) {
  try {
    SyncStore::open(envelope, key);
    return std::nullopt;
  } catch (const PMRS1::Error& error) {
    return error.failure();
  }
}

QByteArray withRounds(QByteArray envelope, quint32 rounds) {
  // Writes `rounds` big-endian over bytes 6–9, so 1000 becomes 00 00 03 e8.
  for (int i = 0; i < 4; ++i) envelope[6 + i] = char((rounds >> (24 - 8 * i)) & 0xff);
  return envelope;
}

TEST(SealedEnvelope, SealsInTheLayoutAReaderOfTheFormatOpens) {
  const SyncPayload payload = samplePayload();
  const QByteArray envelope = SyncStore::seal(payload, kKey);
  const QByteArray json = payload.toJson();
  // The 54 bytes are 10 header, 16 salt, 12 nonce and 16 tag bytes; the ciphertext is exactly as
  // long as the JSON.
  ASSERT_EQ(envelope.size(), 54 + json.size());
  EXPECT_EQ(envelope.left(10), QByteArray::fromHex("504d52533101"
                                                   "00002710"));
  EXPECT_EQ(test::openByHand(envelope, kKey), json);
  EXPECT_EQ(SyncStore::open(envelope, kKey), payload);
}

TEST(SealedEnvelope, TwoSealsDifferAndBothOpen) {
  const SyncPayload payload = samplePayload();
  const QByteArray first = SyncStore::seal(payload, kKey);
  const QByteArray second = SyncStore::seal(payload, kKey);
  EXPECT_NE(first.mid(10, 16), second.mid(10, 16)) << "fresh salt";
  EXPECT_NE(first.mid(26, 12), second.mid(26, 12)) << "fresh nonce";
  EXPECT_EQ(SyncStore::open(first, kKey), payload);
  EXPECT_EQ(SyncStore::open(second, kKey), payload);
}

TEST(SealedEnvelope, TamperTable) {
  const QByteArray envelope = SyncStore::seal(samplePayload(), kKey);
  const struct {
    const char* what;
    int offset;
    OpeningFailure expected;
  } flips[] = {
      {"magic", 0, OpeningFailure::notAnEnvelope},   {"magic end", 4, OpeningFailure::notAnEnvelope},
      {"version", 5, OpeningFailure::notAnEnvelope}, {"rounds", 9, OpeningFailure::wrongKey},
      {"salt", 10, OpeningFailure::wrongKey},        {"salt end", 25, OpeningFailure::wrongKey},
      {"nonce", 26, OpeningFailure::wrongKey},       {"nonce end", 37, OpeningFailure::wrongKey},
      {"tag", 38, OpeningFailure::wrongKey},         {"tag end", 53, OpeningFailure::wrongKey},
      {"ciphertext", 54, OpeningFailure::wrongKey},  {"last byte", -1, OpeningFailure::wrongKey},
  };
  for (const auto& row : flips) {
    SCOPED_TRACE(row.what);
    QByteArray damaged = envelope;
    // A negative offset means the last byte. XOR with 0x01 flips only its lowest bit.
    const int at = row.offset >= 0 ? row.offset : int(damaged.size()) - 1;
    damaged[at] = char(damaged[at] ^ 0x01);
    EXPECT_EQ(openingFailure(damaged), row.expected);
  }
  // A 54-byte envelope has no ciphertext and is refused as no envelope, while one ciphertext byte
  // is enough to reach authentication and fail there.
  EXPECT_EQ(openingFailure(envelope.left(54)), OpeningFailure::notAnEnvelope);
  EXPECT_EQ(openingFailure(envelope.left(55)), OpeningFailure::wrongKey);
  EXPECT_EQ(openingFailure(QByteArray()), OpeningFailure::notAnEnvelope);
  // The key is not trimmed or case-folded: a trailing space or lower case makes it another key.
  EXPECT_EQ(openingFailure(envelope, kKey + QLatin1Char(' ')), OpeningFailure::wrongKey);
  EXPECT_EQ(openingFailure(envelope, kKey.toLower()), OpeningFailure::wrongKey);
  EXPECT_EQ(openingFailure(envelope), std::nullopt);
}

TEST(SealedEnvelope, OpensWithTheStoredRoundsWithinTheirBounds) {
  const SyncPayload payload = samplePayload();
  const QByteArray json = payload.toJson();
  const QByteArray salt(16, '\x5a');
  const QByteArray nonce(12, '\x0c');
  for (const quint32 rounds : {1u, 1000u}) {
    SCOPED_TRACE(rounds);
    EXPECT_EQ(SyncStore::open(test::sealByHand(json, kKey, rounds, salt, nonce), kKey), payload);
  }
  const QByteArray valid = test::sealByHand(json, kKey, 1000, salt, nonce);
  // Counts of 0 and above 1000 must be refused before any key derivation, which the one-second
  // limit shows; a derivation with 4294967295 rounds would take far longer.
  for (const quint32 rounds : {0u, 1'000'001u, 4'294'967'295u}) {
    SCOPED_TRACE(rounds);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(openingFailure(withRounds(valid, rounds)), OpeningFailure::notAnEnvelope);
    EXPECT_LT(timer.elapsed(), 1000) << "refused before any derivation";
  }
}

TEST(SealedEnvelope, AnAuthenticTextThatIsNoPayloadIsUnreadableNotTheWrongKey) {
  const QByteArray salt(16, '\x01');
  const QByteArray nonce(12, '\x02');
  EXPECT_EQ(openingFailure(test::sealByHand("not json", kKey, 1000, salt, nonce)),
            OpeningFailure::unreadablePayload);
  EXPECT_EQ(openingFailure(test::sealByHand(R"({"uploaders":{}})", kKey, 1000, salt, nonce)),
            OpeningFailure::unreadablePayload);
  // A payload with no fields opens to an empty SyncPayload, while a field of the wrong type makes
  // the payload unreadable.
  EXPECT_EQ(SyncStore::open(test::sealByHand("{}", kKey, 1000, salt, nonce), kKey), SyncPayload());
}

TEST(SealedEnvelope, DatesLoseTheirFractionalSeconds) {
  const SyncPayload payload = samplePayload();
  SyncPayload fractional = payload;
  // Adds 700 ms; opening yields the original payload, so the 700 ms never reach the sealed JSON.
  fractional.uploaders[0].config.updatedAt = payload.uploaders[0].config.updatedAt.addMSecs(700);
  EXPECT_EQ(SyncStore::open(SyncStore::seal(fractional, kKey), kKey), payload);
}

TEST(SealedEnvelope, AFailingRandomSourceMakesSealingThrow) {
  const test::RandomSourceFailing failing;
  EXPECT_THROW(SyncStore::seal(samplePayload(), kKey), crypto::RandomSourceFailure);
}

}  // namespace
}  // namespace pm
