/*
 * Tests SyncPairing between two SyncMachine instances holding sessions of one account on a shared
 * fake service. The offering side opens a pairing with a salt. The joining side answers with a
 * typed code and gets back an X25519 private key. The offering side fetches that answer and checks
 * its proof, then hands the sync key over sealed to the joiner's public key under the code, and
 * the joiner claims it. Parametrised suites script one service reply per step and check which
 * Failure, if any, that step throws. Further tests call the sealing, proof comparison and salt
 * making directly.
 */
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "PairingsPath.h"
#include "SampleSyncKey.h"
#include "SyncMachine.h"
#include "SyncTestAccount.h"
#include "core/UploadError.h"
#include "platform/Crypto.h"
#include "platform/X25519.h"
#include "support/FailedServiceAnswers.h"
#include "support/FakeServiceSync.h"
#include "support/TestSupport.h"
#include "sync/StrictBase64.h"
#include "sync/SyncCode.h"

namespace pm {
namespace {

using PairingFailure = SyncPairing::Failure;
using Reply = test::FakeService::Reply;

// The code both sides use unless a test types another. "7K2MXR" differs only in its last
// character.
const QString kCode = QStringLiteral("7K2MXQ");

// Returns the Failure carried by a thrown SyncPairing::Error, or nullopt when `run` returns. Other
// exceptions pass straight through, which the transport test relies on to catch UploadError
// outside it.
template <typename Run>
std::optional<PairingFailure> pairingFailureOf(Run run) {
  try {
    run();
  } catch (const SyncPairing::Error& error) {
    return error.failure();
  }
  return std::nullopt;
}

// Standard Base64 of raw bytes, used to build rows as the service would send them.
QString base64(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64());
}

// Length of a JSON field after strict Base64 decoding, or -1 when the field is missing or
// rejected. This lets a test check byte counts without trusting a lenient decoder.
qsizetype strictBase64Length(const QJsonObject& object, const char* key) {
  const std::optional<QByteArray> decoded = strictBase64Decode(object.value(QLatin1String(key)).toString());
  return decoded ? decoded->size() : -1;
}

class SyncPairingTest : public ::testing::Test {
 protected:
  // The offering side opens a pairing and the joining side answers it with `typed`.
  QByteArray openAndAnswer(const QString& typed = kCode) {
    // The pairing must be opened first: the joining side's answer looks for it and fails with
    // noPairing when none is found.
    test::wait(offering.pairing.open(salt));
    // The joining side's private key, which claim needs later.
    return test::wait(joining.pairing.answer(typed));
  }

  test::ManualClock clock;
  test::FakeService service;
  test::FakeServiceSync sync{service};
  // Both machines get a session of the same account on the same service, so both see the single
  // pairing that account holds.
  test::SyncMachine offering{service, service.createSession(kAccount, true), clock};
  test::SyncMachine joining{service, service.createSession(kAccount, true), clock};
  // A fresh salt for each test. makeSalt throws when the random source fails, as the last test
  // shows.
  QByteArray salt = SyncPairing::makeSalt();
};

// Steps in order: fetchAnswer gives nullopt before any answer, and claim gives no key before
// handOver. The fetched public key must equal the one derived from the joiner's private key.
TEST_F(SyncPairingTest, TwoComputersHandTheKeyOver) {
  test::wait(offering.pairing.open(salt));
  EXPECT_EQ(test::wait(offering.pairing.fetchAnswer(kCode, salt)), std::nullopt) << "no answer yet";
  const QByteArray privateKey = test::wait(joining.pairing.answer(kCode));
  EXPECT_EQ(test::wait(joining.pairing.claim(kCode, privateKey)).key, std::nullopt)
      << "nothing handed over yet";

  const std::optional<QByteArray> publicKey = test::wait(offering.pairing.fetchAnswer(kCode, salt));
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(crypto::x25519PublicKey(privateKey), *publicKey);
  test::wait(offering.pairing.handOver(kKey, *publicKey, kCode));
  EXPECT_EQ(test::wait(joining.pairing.claim(kCode, privateKey)).key, kKey);

  // The handover PUT must carry a 32-byte sender key, a 12-byte nonce, and the key plus 16 bytes.
  const QJsonObject handover = service.requests("PUT", kPairings).last().json();
  EXPECT_EQ(strictBase64Length(handover, "senderPublicKey"), 32);
  EXPECT_EQ(strictBase64Length(handover, "nonce"), 12);
  EXPECT_EQ(strictBase64Length(handover, "handover"), kKey.size() + 16);
}

// The joiner's proof was made under the code it typed. Checked under kCode, it does not match, so
// fetchAnswer throws badProof rather than returning a key.
TEST_F(SyncPairingTest, AWrongCodeIsCaughtByTheOfferingSide) {
  openAndAnswer(QStringLiteral("7K2MXR"));
  EXPECT_EQ(pairingFailureOf([&] { test::wait(offering.pairing.fetchAnswer(kCode, salt)); }),
            PairingFailure::badProof);
}

// A handover sealed under a different code cannot be opened by a claim under kCode, and claim
// throws CipherError.
TEST_F(SyncPairingTest, AHandoverSealedUnderAnotherCodeDoesNotOpen) {
  const QByteArray privateKey = openAndAnswer();
  const QByteArray publicKey = *test::wait(offering.pairing.fetchAnswer(kCode, salt));
  test::wait(offering.pairing.handOver(kKey, publicKey, QStringLiteral("7K2MXR")));
  EXPECT_THROW(test::wait(joining.pairing.claim(kCode, privateKey)), SyncPairing::CipherError);
}

// The service is scripted directly instead of being opened by the offering side. The answer's PUT
// must send back the salt text exactly as it was received, not re-encoded, along with a 32-byte
// mac.
TEST_F(SyncPairingTest, TheAnswerEchoesTheSaltTextAsGiven) {
  // Valid Base64 whose last character carries bits a fresh encoding would write as zero.
  const QString salt = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAB==");
  service.script("GET", kPairings, Reply::json(QJsonObject{{"salt", salt}}));
  service.script("PUT", kPairings, Reply::json(QJsonObject{}));
  test::wait(joining.pairing.answer(kCode));
  const QJsonObject sent = service.requests("PUT", kPairings).last().json();
  EXPECT_EQ(sent.value("salt").toString(), salt);
  EXPECT_EQ(QByteArray::fromBase64(sent.value("mac").toString().toLatin1()).size(), 32);
}

// The service's own error answer, naming its `code`.
QByteArray ownError(const char* code) {
  // Compact JSON with "error" and "message" fields, the shape the service gives its own refusals.
  return QJsonDocument(QJsonObject{{"error", code}, {"message", "In the service's words."}})
      .toJson(QJsonDocument::Compact);
}

// One scripted reply (status and body) and the failure the step must throw. nullopt means the step
// returns normally.
struct StatusRow {
  const char* name;
  int status;
  QByteArray body;
  std::optional<PairingFailure> failure;  // nothing: "not yet"
};

class JoiningStatus : public SyncPairingTest, public ::testing::WithParamInterface<StatusRow> {};

// On the joining side every row means noPairing, including 401, 500 and malformed rows, and no
// answer is PUT.
TEST_P(JoiningStatus, AnswerFindsNoPairingWhenTheServiceSaysSo) {
  const StatusRow& row = GetParam();
  service.script("GET", kPairings, Reply::raw(row.status, row.body, "application/json"));
  EXPECT_EQ(pairingFailureOf([&] { test::wait(joining.pairing.answer(kCode)); }), PairingFailure::noPairing);
  EXPECT_EQ(service.count("PUT", kPairings), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JoiningStatus,
    ::testing::Values(StatusRow{"notFound", 404, ownError("NOT_FOUND"), PairingFailure::noPairing},
                      StatusRow{"unauthorised", 401, ownError("UNAUTHORIZED"), PairingFailure::noPairing},
                      StatusRow{"serverError", 500, ownError("INTERNAL"), PairingFailure::noPairing},
                      StatusRow{"unreadableRow", 200, "{\"salt\":5}", PairingFailure::noPairing},
                      StatusRow{"saltNotBase64", 200, "{\"salt\":\"A A=\"}", PairingFailure::noPairing}),
    [](const auto& info) { return std::string(info.param.name); });

class OfferingStatus : public SyncPairingTest, public ::testing::WithParamInterface<StatusRow> {};

// On the offering side only 404 means gone. Refusals, server errors, unreadable rows and rows
// missing the key or mac all count as not yet. A mac or key that is present but short, or not
// Base64, throws badProof.
TEST_P(OfferingStatus, FetchAnswerTellsGoneFromNotYet) {
  const StatusRow& row = GetParam();
  service.script("GET", kPairings, Reply::raw(row.status, row.body, "application/json"));
  std::optional<QByteArray> answer;
  const std::optional<PairingFailure> failure =
      pairingFailureOf([&] { answer = test::wait(offering.pairing.fetchAnswer(kCode, salt)); });
  EXPECT_EQ(failure, row.failure);
  EXPECT_EQ(answer, std::nullopt);
}

// A null array leaves its field out, so rows can omit the key or the mac. The salt text is fixed.
QByteArray rowWith(const QByteArray& publicKey, const QByteArray& mac) {
  QJsonObject row{{"salt", "AAAAAAAAAAAAAAAAAAAAAA=="}};
  if (!publicKey.isNull()) row.insert("publicKey", base64(publicKey));
  if (!mac.isNull()) row.insert("mac", base64(mac));
  return QJsonDocument(row).toJson(QJsonDocument::Compact);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OfferingStatus,
    ::testing::Values(StatusRow{"notFound", 404, ownError("NOT_FOUND"), PairingFailure::gone},
                      StatusRow{"unauthorised", 401, ownError("UNAUTHORIZED"), std::nullopt},
                      StatusRow{"serverError", 500, ownError("INTERNAL"), std::nullopt},
                      StatusRow{"unreadableRow", 200, "{\"salt\":5}", std::nullopt},
                      StatusRow{"keyWithoutMac", 200, rowWith(QByteArray(32, 'k'), {}), std::nullopt},
                      StatusRow{"macWithoutKey", 200, rowWith({}, QByteArray(32, 'm')), std::nullopt},
                      StatusRow{"macOneByteShort", 200, rowWith(QByteArray(32, 'k'), QByteArray(31, 'm')),
                                PairingFailure::badProof},
                      StatusRow{"keyNotBase64", 200,
                                "{\"salt\":\"AA==\",\"publicKey\":\"%%\",\"mac\":\"AA==\"}",
                                PairingFailure::badProof}),
    [](const auto& info) { return std::string(info.param.name); });

class ClaimStatus : public SyncPairingTest, public ::testing::WithParamInterface<StatusRow> {};

// Claim keeps waiting on 404 and 503 and ends with gone on 410. A 200 with no nonce, or with a
// field the strict decoder rejects (an embedded newline), throws sealFailed.
TEST_P(ClaimStatus, ClaimWaitsOnNotFoundAndEndsOnGone) {
  const StatusRow& row = GetParam();
  service.script("POST", kPairingClaims, Reply::raw(row.status, row.body, "application/json"));
  const QByteArray privateKey = crypto::x25519Generate()->privateKey;
  std::optional<SyncPairing::Claimed> claimed;
  EXPECT_EQ(pairingFailureOf([&] { claimed = test::wait(joining.pairing.claim(kCode, privateKey)); }),
            row.failure);
  // A row that throws leaves claimed empty, and one that returns carries no key. Either way no key
  // comes out.
  EXPECT_EQ(claimed ? claimed->key : std::nullopt, std::nullopt);
  EXPECT_FALSE(claimed && claimed->unheard) << "the service's own answer";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClaimStatus,
    ::testing::Values(StatusRow{"notFound", 404, ownError("NOT_YET"), std::nullopt},
                      StatusRow{"serverError", 503, ownError("STORAGE_FAILED"), std::nullopt},
                      StatusRow{"gone", 410, ownError("GONE"), PairingFailure::gone},
                      StatusRow{"noNonce", 200, "{\"senderPublicKey\":\"AA==\",\"handover\":\"AA==\"}",
                                PairingFailure::sealFailed},
                      StatusRow{"fieldNotBase64", 200,
                                "{\"senderPublicKey\":\"AA==\",\"handover\":\"A\\nA==\",\"nonce\":\"AA==\"}",
                                PairingFailure::sealFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever answers in the service's place says nothing of the pairing, whatever its status: the joining
// side's look for it fails as a cut connection does rather than saying no code is shown, the offering side
// waits on rather than taking its pairing for gone, and a claim waits on, marked as unheard, rather than
// ending or reading a page as a handover. A cut connection fails each look as the client's transport error.
TEST_F(SyncPairingTest, AnswersInTheServicesPlaceSayNothingOfThePairing) {
  test::wait(offering.pairing.open(salt));
  const QByteArray privateKey = crypto::x25519Generate()->privateKey;
  // Catches the client's UploadError the way pairingFailureOf catches pairing errors. It wraps
  // pairingFailureOf, so an UploadError passes through the inner call and lands here.
  const auto transportFailure = [](auto run) -> std::optional<UploadError> {
    try {
      run();
    } catch (const UploadError& error) {
      return error;
    }
    return std::nullopt;
  };
  for (const test::FailedServiceAnswer& row : test::failedServiceAnswersAndPages()) {
    // Rows marked refusedByService are skipped. This test covers only replies that do not come
    // from the service itself.
    if (row.refusedByService) continue;
    SCOPED_TRACE(row.name);
    const bool cut = row.reply.cutsConnection;
    // Clearing the log makes the PUT count below cover this row only.
    service.clearLog();

    service.script("GET", kPairings, row.reply);
    const std::optional<UploadError> lookFailure =
        transportFailure([&] { test::wait(joining.pairing.answer(kCode)); });
    ASSERT_TRUE(lookFailure) << "the look for the pairing did not fail as a cut connection does";
    EXPECT_EQ(lookFailure->kind(), UploadError::Kind::transport);
    EXPECT_FALSE(lookFailure->nothingDone());
    EXPECT_EQ(service.count("PUT", kPairings), 0) << "answered a pairing nobody saw";

    service.script("GET", kPairings, row.reply);
    std::optional<QByteArray> answer;
    const std::optional<UploadError> fetchFailure = transportFailure([&] {
      EXPECT_EQ(pairingFailureOf([&] { answer = test::wait(offering.pairing.fetchAnswer(kCode, salt)); }),
                std::nullopt);
    });
    // fetchAnswer throws only on a cut connection. Any other reply returns nullopt, as not yet.
    EXPECT_EQ(fetchFailure.has_value(), cut);
    EXPECT_EQ(answer, std::nullopt);

    service.script("POST", kPairingClaims, row.reply);
    std::optional<SyncPairing::Claimed> claimed;
    const std::optional<UploadError> claimFailure = transportFailure([&] {
      EXPECT_EQ(pairingFailureOf([&] { claimed = test::wait(joining.pairing.claim(kCode, privateKey)); }),
                std::nullopt);
    });
    EXPECT_EQ(claimFailure.has_value(), cut);
    // claim throws on a cut connection. For every other reply it returns a Claimed marked unheard.
    EXPECT_EQ(claimed.has_value(), !cut);
    if (claimed) {
      EXPECT_EQ(claimed->key, std::nullopt);
      EXPECT_TRUE(claimed->unheard);
    }
    // None of the three steps changed the account's pairing on the service.
    EXPECT_TRUE(sync.pairing(kAccount)) << "the pairing on the service is left as it was";
  }
}

// With the session token removed from both keychains: answer fails with noPairing, claim and
// fetchAnswer fail with gone, close returns quietly, and no request reaches the service.
TEST_F(SyncPairingTest, WithoutASessionTokenEachStepFailsAsItsSideExpects) {
  deleteKeychainString(offering.keychain, sessionTokenAccount());
  deleteKeychainString(joining.keychain, sessionTokenAccount());
  EXPECT_EQ(pairingFailureOf([&] { test::wait(joining.pairing.answer(kCode)); }), PairingFailure::noPairing);
  EXPECT_EQ(pairingFailureOf([&] { test::wait(joining.pairing.claim(kCode, QByteArray(32, 'k'))); }),
            PairingFailure::gone);
  EXPECT_EQ(pairingFailureOf([&] { test::wait(offering.pairing.fetchAnswer(kCode, salt)); }),
            PairingFailure::gone);
  test::wait(offering.pairing.close());
  EXPECT_TRUE(service.requests().isEmpty()) << "nothing is sent without a token";
}

// The first close gets a scripted 500 and still completes without throwing. After a second close
// the account has no pairing on the service.
TEST_F(SyncPairingTest, CloseDeletesThePairingAndIgnoresTheAnswer) {
  test::wait(offering.pairing.open(salt));
  service.script("DELETE", kPairings, Reply::error(500));
  test::wait(offering.pairing.close());
  EXPECT_EQ(service.count("DELETE", kPairings), 1);
  test::wait(offering.pairing.close());
  EXPECT_EQ(sync.pairing(kAccount), std::nullopt);
}

// A sealed key opens under the joiner's private key. A nonce cut to 11 bytes, a body of only 15
// bytes, or a body one byte short all throw CipherError. Sealing to a 31-byte public key throws
// too.
TEST(SyncPairingHandover, OpensOnlyExactNonceAndTagLengths) {
  const auto joiner = crypto::x25519Generate();
  const SyncPairing::Handover sealed = SyncPairing::sealHandover(kKey, joiner->publicKey, kCode);
  EXPECT_EQ(SyncPairing::openHandover(sealed, joiner->privateKey, kCode), kKey);

  SyncPairing::Handover shortNonce = sealed;
  shortNonce.nonce = base64(QByteArray::fromBase64(sealed.nonce.toLatin1()).left(11));
  EXPECT_THROW(SyncPairing::openHandover(shortNonce, joiner->privateKey, kCode), SyncPairing::CipherError);

  SyncPairing::Handover shortTag = sealed;
  const QByteArray full = QByteArray::fromBase64(sealed.handover.toLatin1());
  shortTag.handover = base64(full.right(15));
  EXPECT_THROW(SyncPairing::openHandover(shortTag, joiner->privateKey, kCode), SyncPairing::CipherError);
  shortTag.handover = base64(full.left(full.size() - 1));
  EXPECT_THROW(SyncPairing::openHandover(shortTag, joiner->privateKey, kCode), SyncPairing::CipherError);

  EXPECT_THROW(SyncPairing::sealHandover(kKey, joiner->publicKey.left(31), kCode), SyncPairing::CipherError);
}

// Bytes 0xff and 0xfe never occur in UTF-8. They are sealed with the real handover key, so
// decryption succeeds, yet openHandover reports sealFailed.
TEST(SyncPairingHandover, AKeyThatIsNotTextIsASealFailure) {
  const auto joiner = crypto::x25519Generate();
  const auto sender = crypto::x25519Generate();
  const QByteArray secret = *crypto::x25519SharedSecret(sender->privateKey, joiner->publicKey);
  const QByteArray nonce(12, '\x01');
  const auto sealed =
      crypto::aesGcmSeal(SyncPairing::handoverKey(secret, kCode), nonce, QByteArray("\xff\xfe"), {});
  const SyncPairing::Handover handover{base64(sender->publicKey), base64(sealed->ciphertext + sealed->tag),
                                       base64(nonce)};
  EXPECT_EQ(pairingFailureOf([&] { SyncPairing::openHandover(handover, joiner->privateKey, kCode); }),
            PairingFailure::sealFailed);
}

// Proofs that differ in length, or only in the last of 32 bytes, are not the same, so the
// comparison reaches every byte.
TEST(SyncPairingProof, ComparesLengthThenEveryByte) {
  const QByteArray proof(32, 'p');
  EXPECT_TRUE(SyncPairing::sameProof(proof, proof));
  EXPECT_FALSE(SyncPairing::sameProof(proof, proof.left(31)));
  QByteArray last = proof;
  last[31] = 'q';
  EXPECT_FALSE(SyncPairing::sameProof(proof, last));
}

// While `failing` is alive the random source fails, and makeSalt throws RandomSourceFailure
// instead of returning a salt.
TEST(SyncPairingSalt, AFailingRandomSourceOpensNoPairing) {
  const test::RandomSourceFailing failing;
  EXPECT_THROW(SyncPairing::makeSalt(), crypto::RandomSourceFailure);
}

}  // namespace
}  // namespace pm
