/*
 * Runs both ends of pairing over the account's one pairing record. The offering side opens it with
 * a fresh salt, then polls fetchAnswer until the joining side's public key arrives with a valid
 * proof, and then seals the sync key for that key with handOver. The joining side reads the salt
 * with answer, posts its own public key and proof, and keeps the private key. It passes that
 * private key to claim, which opens the handover once it is stored. Bodiless requests go through
 * sendWithSession with the stored session token; requests with a body go through the client's
 * authorizedRequest, whose errors propagate.
 */
#include "SyncPairing.h"

#include <QPointer>
#include <QStringDecoder>

#include "core/JsonDecoding.h"
#include "core/ParcelmoorAPI.h"
#include "core/UploadError.h"
#include "platform/Crypto.h"
#include "platform/X25519.h"
#include "sync/StrictBase64.h"
#include "sync/SyncCode.h"

namespace pm {

namespace {

// The claim has its own path, posted by the joining side; everything else is a method on the one
// record.
const QString kPairings = QStringLiteral("sync/pairings");
const QString kClaim = QStringLiteral("sync/pairings/claim");

// Qt's default toBase64 options give padded standard Base64, which is the form both sides
// exchange.
QString base64(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64());
}

// A body that is not a JSON object is treated like a missing answer instead of an error; each
// caller turns that into "not yet" or its own failure.
std::optional<QJsonObject> answerObject(const QByteArray& body) {
  try {
    return decodeJsonObject(body);
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

// A string field, or nothing when it is absent, null or of another type.
std::optional<QString> stringField(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// The PBKDF2 behind a proof takes 100,000 rounds: kept off the main thread.
QCoro::Task<QByteArray> proofOffThread(QByteArray message, QString code, QByteArray salt) {
  // The lambda owns moved copies of its inputs, so nothing on the worker refers to the suspended
  // caller's frame.
  QCoro::Task<QByteArray> computing =
      runOnWorker([message = std::move(message), code = std::move(code), salt = std::move(salt)] {
        return SyncCode::proof(message, code, salt);
      });
  co_return co_await std::move(computing);
}

}  // namespace

const char* SyncPairing::Error::what() const noexcept {
  switch (failure_) {
    case Failure::noPairing:
      return "no pairing is open for this account";
    case Failure::gone:
      return "the pairing is gone";
    case Failure::badProof:
      return "the answer's proof does not match the pairing code";
    case Failure::sealFailed:
      return "the handed-over key cannot be read";
  }
  // Reached only by a Failure value outside the four named cases.
  return "pairing failed";
}

QJsonObject SyncPairing::Handover::toJson() const {
  return QJsonObject{{QStringLiteral("senderPublicKey"), senderPublicKey},
                     {QStringLiteral("handover"), handover},
                     {QStringLiteral("nonce"), nonce}};
}

std::optional<SyncPairing::Handover> SyncPairing::Handover::fromJson(const QJsonObject& object) {
  const std::optional<QString> sender = stringField(object, "senderPublicKey");
  const std::optional<QString> sealed = stringField(object, "handover");
  const std::optional<QString> nonce = stringField(object, "nonce");
  if (!sender || !sealed || !nonce) return std::nullopt;
  return Handover{*sender, *sealed, *nonce};
}

SyncPairing::SyncPairing(ParcelmoorAPI& api) : api_(api) {}

QCoro::Task<std::optional<ParcelmoorAPI::Response>> SyncPairing::sendWithSession(QString path,
                                                                                 QByteArray method,
                                                                                 CancelTokenPtr cancel) {
  // The session token is read across a suspension. The QPointer lets a client destroyed in the
  // meantime end the request with nothing, rather than use a dangling reference.
  const QPointer<ParcelmoorAPI> api(&api_);
  const std::optional<QString> token = co_await api_.sessionToken().load();
  if (!token || !api) co_return std::nullopt;
  co_return co_await api->request(path, method, ParcelmoorAPI::Body::none(), token, cancel);
}

QByteArray SyncPairing::makeSalt() {
  return crypto::requireRandomBytes(kSaltBytes);
}

QCoro::Task<> SyncPairing::open(QByteArray salt, CancelTokenPtr cancel) {
  const QJsonObject body{{QStringLiteral("salt"), base64(salt)}};
  co_await api_.authorizedRequest(kPairings, "POST", QJsonValue(body), cancel);
}

QCoro::Task<std::optional<QByteArray>> SyncPairing::fetchAnswer(QString code, QByteArray salt,
                                                                CancelTokenPtr cancel) {
  const std::optional<ParcelmoorAPI::Response> response = co_await sendWithSession(kPairings, "GET", cancel);
  // Without a session token, or with the client gone, no poll can follow, so the offer ends as
  // though the pairing were gone.
  if (!response) throw Error(Failure::gone);
  // Only the service's own 404 says the pairing is gone: a gateway's page of 404 (a route it does not serve)
  // says nothing of it, and the code stays up.
  if (response->status == 404 && response->isOwnAnswer()) throw Error(Failure::gone);
  // Any other failing status, including a gateway's 404, means "not yet", and the coordinator
  // polls again.
  if (!response->isSuccess()) co_return std::nullopt;
  const std::optional<QJsonObject> row = answerObject(response->body);
  // A row missing salt, publicKey or mac is not yet answered. Only fields that are present but not
  // strict Base64, or a proof that does not match, count as badProof.
  if (!row || !stringField(*row, "salt")) co_return std::nullopt;
  const std::optional<QString> publicKeyText = stringField(*row, "publicKey");
  const std::optional<QString> macText = stringField(*row, "mac");
  if (!publicKeyText || !macText) co_return std::nullopt;

  const std::optional<QByteArray> publicKey = strictBase64Decode(*publicKeyText);
  const std::optional<QByteArray> mac = strictBase64Decode(*macText);
  if (!publicKey || !mac) throw Error(Failure::badProof);
  QByteArray expected;
  try {
    // The proof is recomputed over the received public key with this side's code and the salt it
    // generated. A joining side with a different code gets a different MAC.
    expected = co_await proofOffThread(*publicKey, code, salt);
  } catch (const SyncCode::Error&) {
    throw Error(Failure::badProof);
  }
  if (!sameProof(expected, *mac)) throw Error(Failure::badProof);
  co_return *publicKey;
}

QCoro::Task<> SyncPairing::handOver(QString key, QByteArray publicKey, QString code, CancelTokenPtr cancel) {
  // Sealing can throw before anything is sent, so a failed seal stores no handover.
  const Handover sealed = sealHandover(key, publicKey, code);
  co_await api_.authorizedRequest(kPairings, "PUT", QJsonValue(sealed.toJson()), cancel);
}

SyncPairing::Handover SyncPairing::sealHandover(const QString& key, const QByteArray& publicKey,
                                                const QString& code) {
  // A fresh key pair for each handover means the shared secret, and so the sealing key, belongs to
  // this one pairing.
  const std::optional<crypto::X25519KeyPair> own = crypto::x25519Generate();
  if (!own) throw std::runtime_error("no key pair could be made for the handover");
  const std::optional<QByteArray> secret = crypto::x25519SharedSecret(own->privateKey, publicKey);
  if (!secret) throw CipherError("the other computer's public key is not usable");
  const QByteArray nonce = crypto::requireRandomBytes(crypto::kGcmNonceBytes);
  const std::optional<crypto::GcmSealed> sealed =
      crypto::aesGcmSeal(handoverKey(*secret, code), nonce, key.toUtf8(), {});
  if (!sealed) throw std::runtime_error("the sync key could not be sealed");
  // The tag is appended to the ciphertext. openHandover splits off the last 16 bytes as the tag.
  return Handover{base64(own->publicKey), base64(sealed->ciphertext + sealed->tag), base64(nonce)};
}

QCoro::Task<> SyncPairing::close() {
  try {
    // No cancel token is passed, so the close is not tied to the flow that was cancelled.
    co_await sendWithSession(kPairings, "DELETE");
  } catch (...) {
    // Closing is a courtesy to the service, which expires pairings by itself.
  }
}

QCoro::Task<QByteArray> SyncPairing::answer(QString code, CancelTokenPtr cancel) {
  const std::optional<ParcelmoorAPI::Response> response = co_await sendWithSession(kPairings, "GET", cancel);
  // No session token means there is nothing to answer with, which the caller hears as no pairing.
  if (!response) throw Error(Failure::noPairing);
  // Whether a code is shown is the service's to say: a page another served in its place (a gateway's 502 or
  // 404, a page of 200) says nothing of the pairing, which may well be open.
  if (!response->isOwnAnswer()) throw ParcelmoorAPI::answeredByAnother();
  // Only once the answer is known to be the service's own does a failing status mean that no
  // pairing is open.
  if (!response->isSuccess()) throw Error(Failure::noPairing);
  const std::optional<QJsonObject> row = answerObject(response->body);
  const std::optional<QString> saltText = row ? stringField(*row, "salt") : std::nullopt;
  if (!saltText) throw Error(Failure::noPairing);
  const std::optional<QByteArray> salt = strictBase64Decode(*saltText);
  if (!salt) throw Error(Failure::noPairing);

  // The private key never leaves this computer. The caller must hand it, with the same code, to
  // claim.
  const std::optional<crypto::X25519KeyPair> own = crypto::x25519Generate();
  if (!own) throw std::runtime_error("no key pair could be made for the answer");
  const QByteArray proof = co_await proofOffThread(own->publicKey, code, *salt);
  // The salt goes back exactly as the service gave it, so the service can match it byte for byte.
  const QJsonObject body{{QStringLiteral("publicKey"), base64(own->publicKey)},
                         {QStringLiteral("mac"), base64(proof)},
                         {QStringLiteral("salt"), *saltText}};
  co_await api_.authorizedRequest(kPairings, "PUT", QJsonValue(body), cancel);
  co_return own->privateKey;
}

QCoro::Task<SyncPairing::Claimed> SyncPairing::claim(QString code, QByteArray privateKey,
                                                     CancelTokenPtr cancel) {
  const std::optional<ParcelmoorAPI::Response> response = co_await sendWithSession(kClaim, "POST", cancel);
  if (!response) throw Error(Failure::gone);
  // A page another served in the service's place tells neither "gone" nor "here is the key": the service may
  // have handed the key over to this very claim and let the pairing go, or seen nothing of it.
  if (!response->isOwnAnswer()) co_return Claimed{std::nullopt, true};
  // 410 is the service saying the pairing has ended. Other failing statuses fall through as "not
  // yet".
  if (response->status == 410) throw Error(Failure::gone);
  if (!response->isSuccess()) co_return Claimed{};
  const std::optional<QJsonObject> object = answerObject(response->body);
  const std::optional<Handover> handover = object ? Handover::fromJson(*object) : std::nullopt;
  // A successful claim whose body lacks the three string fields cannot hold a key, so it is a
  // sealFailed rather than a retry.
  if (!handover) throw Error(Failure::sealFailed);
  co_return Claimed{openHandover(*handover, privateKey, code), false};
}

QString SyncPairing::openHandover(const Handover& handover, const QByteArray& privateKey,
                                  const QString& code) {
  const std::optional<QByteArray> sender = strictBase64Decode(handover.senderPublicKey);
  const std::optional<QByteArray> sealed = strictBase64Decode(handover.handover);
  const std::optional<QByteArray> nonce = strictBase64Decode(handover.nonce);
  if (!sender || !sealed || !nonce) throw Error(Failure::sealFailed);

  const std::optional<QByteArray> secret = crypto::x25519SharedSecret(privateKey, *sender);
  if (!secret) throw CipherError("the sender's public key is not usable");
  // The library would take other nonce lengths and shorter tags; the handover is defined with exactly
  // 12 and 16 bytes, and a shorter tag would make forging it easier.
  if (nonce->size() != crypto::kGcmNonceBytes) throw CipherError("the handover's nonce is not 12 bytes");
  // For example, a 48-byte sealed value splits into 32 bytes of ciphertext and the last 16 as the
  // tag. A value exactly 16 bytes long leaves an empty ciphertext. One of 10 bytes is rejected
  // here.
  if (sealed->size() < crypto::kGcmTagBytes) throw CipherError("the handover is shorter than its tag");
  const QByteArray ciphertext = sealed->left(sealed->size() - crypto::kGcmTagBytes);
  const QByteArray tag = sealed->right(crypto::kGcmTagBytes);
  const std::optional<QByteArray> plain =
      crypto::aesGcmOpen(handoverKey(*secret, code), *nonce, ciphertext, tag, {});
  if (!plain) throw CipherError("the handover does not open with this code");

  // Invalid UTF-8 would otherwise decode into replacement characters and yield a wrong key that is
  // stored silently. The error flag turns it into sealFailed.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString key = decoder.decode(*plain);
  if (decoder.hasError()) throw Error(Failure::sealFailed);
  return key;
}

QByteArray SyncPairing::handoverKey(const QByteArray& sharedSecret, const QString& code) {
  // Both sides derive the same 32 bytes only with the same X25519 secret and the same code bytes.
  // The fixed info string binds the key to this use.
  const std::optional<QByteArray> key =
      crypto::hkdfSha256(sharedSecret, code.toUtf8(), QByteArray(kHandoverInfo), crypto::kAesKeyBytes);
  if (!key) throw CipherError("the handover key could not be derived");
  return *key;
}

bool SyncPairing::sameProof(const QByteArray& computed, const QByteArray& received) {
  // Unequal lengths (32 against 31) return at once, since the length is not secret. For equal
  // lengths every byte's XOR is ORed in, so a proof that differs only at byte 0 still walks all
  // bytes before returning false.
  if (computed.size() != received.size()) return false;
  unsigned char difference = 0;
  for (qsizetype i = 0; i < computed.size(); ++i)
    difference |= static_cast<unsigned char>(computed[i] ^ received[i]);
  return difference == 0;
}

}  // namespace pm
