/*
 * Builds and reads the sealed box manifest. The file list is written as JSON by hand and encrypted
 * with AES-256-GCM under the first half of a PBKDF2 key derived from the share password, behind a
 * header that is also the authenticated data; the second half of that key yields the verifier
 * hash. The coroutine seal draws salt and nonce on the caller's thread and runs the blocking seal
 * on a worker. open reverses the layout, and the key it takes must come from deriveKey with the
 * salt and count that readHeader returns.
 */
#include "BoxManifest.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <climits>

#include "core/UploadError.h"
#include "platform/Async.h"
#include "platform/Crypto.h"
#include "upload/S3Signer.h"

namespace pm::PMRM1 {

namespace {

// The five magic bytes put the version at offset 5, so the header is 5 + 1 + 4 + 16 + 12 = 38
// bytes, matching kHeaderBytes.
constexpr char kMagic[] = "PMRM1";
constexpr char kFormatVersion = 0x01;
// Of the 64 derived bytes, the first 32 are the AES key; verifierHash hashes only the other 32,
// which the cipher never uses.
constexpr int kAesKeyHalf = 32;

UploadError preparationFailed() {
  return UploadError::rejected(QCoreApplication::translate("PMRM1", "The share password could not be prepared."));
}

QByteArray randomOrThrow(int count) {
  std::optional<QByteArray> bytes = crypto::randomBytes(count);
  if (!bytes) throw preparationFailed();
  return *std::move(bytes);
}

void appendJsonString(QByteArray& out, const QString& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char byte : text.toUtf8()) {
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (uchar(byte) < 0x20) {
          out += "\\u00";
          out += kHex[uchar(byte) >> 4];
          out += kHex[uchar(byte) & 0xF];
        } else {
          out += byte;  // "/" and UTF-8 stay as they are
        }
    }
  }
  out += '"';
}

// Where the fields of the header lie.
constexpr qsizetype kVersionAt = 5;
constexpr qsizetype kCountAt = kVersionAt + 1;
constexpr qsizetype kSaltAt = kCountAt + 4;
constexpr qsizetype kNonceAt = kSaltAt + kSaltBytes;

// QByteArray(kMagic) stops at the terminating NUL, so the magic adds exactly 5 bytes; the count is
// written big-endian to match how readHeader reads it at kCountAt.
QByteArray header(quint32 iterations, const QByteArray& salt, const QByteArray& nonce) {
  QByteArray bytes(kMagic);
  bytes += kFormatVersion;
  char count[4];
  qToBigEndian(iterations, count);
  bytes.append(count, sizeof count);
  bytes += salt;
  bytes += nonce;
  return bytes;
}

}  // namespace

QByteArray Manifest::toJson() const {
  // Written by hand so the key order and the unescaped slashes never depend on a JSON library's habits.
  QByteArray out("{\"files\":[");
  for (qsizetype i = 0; i < files.size(); ++i) {
    const File& file = files[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, file.name);
    out += ",\"path\":";
    appendJsonString(out, file.path);
    out += ",\"size\":";
    out += QByteArray::number(file.size);
    out += '}';
  }
  out += "]}";
  return out;
}

// JSON that does not parse yields an empty object, so it fails the "files" check just as a
// document without that array does. An empty array gives a manifest with no files.
std::optional<Manifest> Manifest::fromJson(const QByteArray& json) {
  const QJsonDocument document = QJsonDocument::fromJson(json);
  const QJsonValue files = document.object().value(QStringLiteral("files"));
  if (!files.isArray()) return std::nullopt;
  Manifest manifest;
  for (const QJsonValue& entry : files.toArray()) {
    const QJsonObject file = entry.toObject();
    const QJsonValue name = file.value(QStringLiteral("name"));
    const QJsonValue path = file.value(QStringLiteral("path"));
    const QJsonValue size = file.value(QStringLiteral("size"));
    // One bad entry rejects the whole list. toInteger(-1) also returns -1 for a fractional number,
    // so a size of 1.5 fails just as -3 or a string does.
    if (!name.isString() || !path.isString() || !size.isDouble() || size.toInteger(-1) < 0) return std::nullopt;
    manifest.files.append(File{name.toString(), path.toString(), size.toInteger()});
  }
  return manifest;
}

QString makePassword() {
  const QByteArray random = randomOrThrow(kPasswordLength);
  QString password;
  password.reserve(kPasswordLength);
  // 256 is a multiple of 32, so keeping the low five bits leaves every character equally likely.
  for (const char byte : random) password += alphabet[uchar(byte) & 0x1F];
  return password;
}

// The last group keeps whatever is left, 2 characters for a 10-character password; an empty
// password gives an empty string.
QString formatPassword(const QString& password) {
  constexpr qsizetype kGroup = 4;
  QStringList groups;
  for (qsizetype start = 0; start < password.size(); start += kGroup) groups.append(password.mid(start, kGroup));
  return groups.join(QLatin1Char('-'));
}

std::optional<QByteArray> deriveKey(const QString& password, const QByteArray& salt, quint32 iterations) {
  // The count is passed on as an int, so 0 and anything above INT_MAX are refused rather than
  // narrowed.
  if (iterations == 0 || iterations > quint32(INT_MAX)) return std::nullopt;
  return crypto::pbkdf2Sha256(password.toUtf8(), salt, int(iterations), kDerivedKeyBytes);
}

QString verifierHash(const QByteArray& derived) { return hexString(crypto::sha256(derived.sliced(kAesKeyHalf))); }

// The minimum is the 38-byte header plus a whole tag. The iteration count is not checked here;
// deriveKey checks it when the key is derived.
std::optional<Header> readHeader(const QByteArray& sealed) {
  if (sealed.size() < kHeaderBytes + crypto::kGcmTagBytes || !sealed.startsWith(kMagic) ||
      sealed[kVersionAt] != kFormatVersion)
    return std::nullopt;
  return Header{qFromBigEndian<quint32>(sealed.constData() + kCountAt), sealed.mid(kSaltAt, kSaltBytes),
                sealed.mid(kNonceAt, crypto::kGcmNonceBytes)};
}

std::optional<Manifest> open(const QByteArray& sealed, const QByteArray& derived) {
  const std::optional<Header> header = readHeader(sealed);
  if (!header || derived.size() != kDerivedKeyBytes) return std::nullopt;
  // The first 38 bytes are passed as associated data, so a changed count, salt or nonce makes
  // opening fail just as a wrong key does.
  const std::optional<QByteArray> json =
      crypto::aesGcmOpen(derived.first(kAesKeyHalf), header->nonce, sealed.sliced(kHeaderBytes + crypto::kGcmTagBytes),
                         sealed.sliced(kHeaderBytes, crypto::kGcmTagBytes), sealed.first(kHeaderBytes));
  if (!json) return std::nullopt;
  return Manifest::fromJson(*json);
}

Sealed seal(const QList<File>& files, const QString& password, const QByteArray& salt, const QByteArray& nonce,
            quint32 iterations) {
  if (salt.size() != kSaltBytes || nonce.size() != crypto::kGcmNonceBytes) throw preparationFailed();
  const QByteArray associated = header(iterations, salt, nonce);
  const std::optional<QByteArray> derived = deriveKey(password, salt, iterations);
  if (!derived) throw preparationFailed();

  const std::optional<crypto::GcmSealed> sealed =
      crypto::aesGcmSeal(derived->first(kAesKeyHalf), nonce, Manifest{files}.toJson(), associated);
  if (!sealed) throw preparationFailed();
  // Concatenated in the order that readHeader and open expect: header, tag, ciphertext.
  return {associated + sealed->tag + sealed->ciphertext, verifierHash(*derived)};
}

// A failing random source throws here, before any work reaches the worker. The lambda owns its own
// copies of everything it uses.
QCoro::Task<Sealed> seal(QList<File> files, QString password) {
  const QByteArray salt = randomOrThrow(kSaltBytes);
  const QByteArray nonce = randomOrThrow(crypto::kGcmNonceBytes);
  auto sealing = [files = std::move(files), password = std::move(password), salt, nonce] {
    return seal(files, password, salt, nonce, kIterations);
  };
  co_return co_await runOnWorker(std::move(sealing));
}

}  // namespace pm::PMRM1
