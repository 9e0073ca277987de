/*
 * Performs X25519 key generation, public-key derivation and shared-secret agreement through
 * OpenSSL's EVP interface, taking and returning keys as raw byte arrays. Raw bytes become EVP_PKEY
 * objects held by unique_ptr with custom deleters, so every early return frees what was made. Each
 * function returns nullopt on any OpenSSL failure or on an input or output of the wrong length,
 * never a partial value.
 */
#include "X25519.h"

#include "OpenSslBytes.h"

#include <openssl/evp.h>

#include <memory>

namespace pm::crypto {

namespace {

// Lets unique_ptr release keys with EVP_PKEY_free, which OpenSSL objects need in place of delete.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct ContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextDeleter>;

// A wrong-length input is refused before OpenSSL sees it; the Key is also null when OpenSSL
// rejects the bytes.
Key privateFromRaw(const QByteArray& raw) {
  if (raw.size() != kX25519KeyBytes) return nullptr;
  return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(raw), size_t(raw.size())));
}

Key publicFromRaw(const QByteArray& raw) {
  if (raw.size() != kX25519KeyBytes) return nullptr;
  return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(raw), size_t(raw.size())));
}

// Works on a private or a public key alike; length is in and out, so a shorter write than the
// buffer is refused instead of returning trailing uninitialised bytes.
std::optional<QByteArray> rawPublic(EVP_PKEY* key) {
  QByteArray out(kX25519KeyBytes, Qt::Uninitialized);
  size_t length = size_t(out.size());
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != size_t(kX25519KeyBytes))
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<X25519KeyPair> x25519Generate() {
  const Context context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1) return std::nullopt;
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_keygen(context.get(), &made) != 1) return std::nullopt;
  const Key key(made);
  X25519KeyPair pair;
  pair.privateKey = QByteArray(kX25519KeyBytes, Qt::Uninitialized);
  size_t length = size_t(pair.privateKey.size());
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()),
                                   &length) != 1 ||
      length != size_t(kX25519KeyBytes))
    return std::nullopt;
  const std::optional<QByteArray> publicKey = rawPublic(key.get());
  if (!publicKey) return std::nullopt;
  pair.publicKey = *publicKey;
  return pair;
}

std::optional<QByteArray> x25519PublicKey(const QByteArray& privateKey) {
  const Key key = privateFromRaw(privateKey);
  if (!key) return std::nullopt;
  return rawPublic(key.get());
}

std::optional<QByteArray> x25519SharedSecret(const QByteArray& privateKey, const QByteArray& peerPublicKey) {
  const Key own = privateFromRaw(privateKey);
  const Key peer = publicFromRaw(peerPublicKey);
  if (!own || !peer) return std::nullopt;
  // The context is built from the own key and the peer is attached afterwards; both Keys are
  // declared first, so they outlive the context that refers to them.
  const Context context(EVP_PKEY_CTX_new(own.get(), nullptr));
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
    return std::nullopt;
  QByteArray secret(kX25519KeyBytes, Qt::Uninitialized);
  size_t length = size_t(secret.size());
  // length starts as the buffer size and OpenSSL sets it to the bytes written, which must fill the
  // whole secret.
  if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1 ||
      length != size_t(kX25519KeyBytes))
    return std::nullopt;
  return secret;
}

}  // namespace pm::crypto
