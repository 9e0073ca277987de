#include "SessionIssuer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/Crypto.h"
#include "platform/Keychain.h"
#include "platform/Log.h"
#include "platform/SharedNames.h"

namespace pm {

namespace {

const QString kServiceKey = QStringLiteral("service");
const QString kDigestKey = QStringLiteral("tokenSHA256");

QString keychainService() { return QString::fromLatin1(names::keychain::kSessionService); }

QString digest(const QString& token) { return QString::fromLatin1(crypto::sha256(token.toUtf8()).toHex()); }

QByteArray issuerRecord(const QString& service, const QString& token) {
  return QJsonDocument(QJsonObject{{kServiceKey, service}, {kDigestKey, digest(token)}})
      .toJson(QJsonDocument::Compact);
}

// The service the record names, when it was written for `token`.
std::optional<QString> recordedIssuer(const QByteArray& record, const QString& token) {
  const QJsonDocument document = QJsonDocument::fromJson(record);
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue service = object.value(kServiceKey);
  if (!service.isString() || service.toString().isEmpty()) return std::nullopt;
  if (object.value(kDigestKey) != QJsonValue(digest(token))) return std::nullopt;
  return service.toString();
}

// What the keychain holds, read without changing anything.
struct Held {
  bool answered = false;
  std::optional<QString> token;
  // The service recorded for this very token.
  std::optional<QString> issuer;
};

Held read(const Keychain& keychain, const QString& tokenAccount) {
  const KeychainStringLookup token = lookupKeychainString(keychain, tokenAccount);
  if (!token.answered) return {};
  if (!token.text) return {true, std::nullopt, std::nullopt};
  const Keychain::Lookup record = keychain.find(keychainService(), sessionIssuerAccount(tokenAccount));
  if (record.status == Keychain::Status::Failed) return {};
  if (record.status == Keychain::Status::NotFound) return {true, token.text, std::nullopt};
  return {true, token.text, recordedIssuer(record.data, *token.text)};
}

void removeBoth(Keychain& keychain, const QString& tokenAccount) {
  keychain.remove(keychainService(), tokenAccount);
  keychain.remove(keychainService(), sessionIssuerAccount(tokenAccount));
}

}  // namespace

QString sessionIssuerAccount(const QString& tokenAccount) {
  return tokenAccount + QLatin1String(names::keychain::kSessionIssuerSuffix);
}

QString serviceIdentity(const QUrl& base) {
  QUrl url = base.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                           QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
  // The root's own slash, which stripping leaves.
  if (url.path() == QLatin1String("/")) url.setPath(QString());
  const QString scheme = url.scheme().toLower();
  if ((scheme == QLatin1String("https") && url.port() == 443) || (scheme == QLatin1String("http") && url.port() == 80))
    url.setPort(-1);
  return url.toString(QUrl::FullyEncoded);
}

QString serviceDisplayText(const QString& identity) {
  return QUrl(identity, QUrl::StrictMode).toDisplayString();
}

StoredSession lookupSession(Keychain& keychain, const QString& service, const QString& tokenAccount) {
  const Held held = read(keychain, tokenAccount);
  if (!held.answered) return {};
  if (!held.token) return {true, std::nullopt, std::nullopt};
  if (held.issuer) {
    if (*held.issuer == service) return {true, held.token, std::nullopt};
    return {true, std::nullopt, held.issuer};
  }
  // Stored before its issuer was recorded, or replaced since by a version that does not record it: the
  // service this program uses is the one it goes to from now on.
  if (keychain.store(keychainService(), sessionIssuerAccount(tokenAccount), issuerRecord(service, *held.token)))
    qCInfo(lcAuth, "the stored session is taken as one of %s", qUtf8Printable(service));
  else
    qCWarning(lcAuth, "the stored session is taken as one of %s, but the keychain did not record it",
              qUtf8Printable(service));
  return {true, held.token, std::nullopt};
}

bool storeSession(Keychain& keychain, const QString& token, const QString& service, const QString& tokenAccount) {
  // The old token goes first, so no moment holds a token beside a record that is not its own: a start
  // that came between would find no session, never one it could take for its own.
  keychain.remove(keychainService(), tokenAccount);
  const bool stored =
      keychain.store(keychainService(), sessionIssuerAccount(tokenAccount), issuerRecord(service, token)) &&
      storeKeychainString(keychain, token, tokenAccount);
  // Read back: a keyring that is locked or gone may take the call and keep nothing.
  const Held held = read(keychain, tokenAccount);
  if (stored && held.token == token && held.issuer == service) return true;
  removeBoth(keychain, tokenAccount);
  return false;
}

StoredSession deleteSession(Keychain& keychain, const QString& service, const QString& tokenAccount) {
  const Held held = read(keychain, tokenAccount);
  if (!held.answered) return {};
  if (!held.token) return {true, std::nullopt, std::nullopt};
  if (held.issuer && *held.issuer != service) return {true, std::nullopt, held.issuer};
  removeBoth(keychain, tokenAccount);
  return {true, std::nullopt, std::nullopt};
}

}  // namespace pm
