#include "BoxRoutes.h"

#include <QRegularExpression>

#include "BoxPlace.h"
#include "DevStore.h"

namespace pm::dev {

namespace {

Reply badRequest(const QString& message) {
  return Reply::error(400, QStringLiteral("BAD_REQUEST"), message);
}

}  // namespace

BoxRoutes::BoxRoutes(DevStore& store, QUrl baseUrl) : store_(store), baseUrl_(std::move(baseUrl)) {}

void BoxRoutes::install(Router& router) {
  using Access = Router::Access;
  router.route("PUT", QStringLiteral("/api/connectors"), Access::signedIn,
               [this](const Request& r) { return putConnector(r); });
  router.route("DELETE", QStringLiteral("/api/connectors/([^/]+)"), Access::signedIn,
               [this](const Request& r) { return deleteConnector(r); });
  router.route("POST", QStringLiteral("/api/boxes"), Access::signedIn,
               [this](const Request& r) { return registerBox(r); });
}

QString BoxRoutes::boxUrl(const QString& boxID) const {
  QUrl url = baseUrl_;
  url.setPath(QStringLiteral("/b/") + boxID);
  return url.toString();
}

Reply BoxRoutes::putConnector(const Request& request) {
  const QJsonObject body = request.json();
  for (const char* field :
       {"connectorId", "type", "endpoint", "bucket", "region", "accessKeyId", "secretAccessKey"}) {
    if (!body.value(QLatin1String(field)).isString())
      return badRequest(QStringLiteral("The connector lacks \"%1\".").arg(QLatin1String(field)));
  }
  // The box pages link to it: anything but a web address there would be a link of the owner's choosing
  // to run in the service's own pages.
  if (!isWebEndpoint(body.value(QStringLiteral("endpoint")).toString()))
    return badRequest(QStringLiteral("The connector's endpoint is not an http or https address."));
  const QString id = body.value(QStringLiteral("connectorId")).toString();
  QJsonObject stored = body;
  stored.insert(QStringLiteral("owner"), *request.email);
  // Decided where it is stored: the boxes over this identifier sign with whatever is kept under it, so
  // another account's connector would send their recipients to a bucket of that account's choosing.
  const bool kept = store_.write([&](StoreTransaction& transaction) {
    const std::optional<QString> holder = transaction.connectorHolder(id);
    if (holder && *holder != *request.email) return false;
    transaction.putConnector(id, stored);
    return true;
  });
  if (!kept) {
    return Reply::error(409, QStringLiteral("CONNECTOR_TAKEN"),
                        QStringLiteral("Another account registered this connection for shareable links. Sign "
                                       "in with that account to share from it, or add the connection again "
                                       "as a new one."));
  }
  return Reply::json(QJsonObject{{QStringLiteral("id"), id}});
}

// Another account's connector is not found, as its buckets are not: the agent takes that for a connector
// this account no longer has to withdraw, where a refusal would have it ask again at every start.
Reply BoxRoutes::deleteConnector(const Request& request) {
  const QString id = request.captures.value(0);
  const bool removed = store_.write([&](StoreTransaction& transaction) {
    if (!transaction.connector(id) || transaction.connectorHolder(id) != *request.email) return false;
    transaction.removeConnector(id);
    return true;
  });
  if (!removed) return Reply::error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("No such connector."));
  return Reply::json(QJsonObject{{QStringLiteral("deleted"), true}});
}

Reply BoxRoutes::registerBox(const Request& request) {
  const QJsonObject body = request.json();
  const QString key = body.value(QStringLiteral("idempotencyKey")).toString();
  if (key.isEmpty()) return badRequest(QStringLiteral("The box lacks \"idempotencyKey\"."));
  const auto answer = [this](const QString& boxID) {
    return Reply::json(QJsonObject{{QStringLiteral("id"), boxID}, {QStringLiteral("url"), boxUrl(boxID)}});
  };
  return store_.write([&](StoreTransaction& transaction) {
    if (const std::optional<StoredBox> earlier = transaction.boxByIdempotencyKey(key)) {
      // A box is its connector's account's. Another account's box is not the answer to this one's
      // registration: its link would hand this account's recipient files under a password they lack.
      const std::optional<QString> holder =
          transaction.connectorHolder(earlier->registration.value(QStringLiteral("connectorId")).toString());
      if (holder && *holder != *request.email)
        return Reply::error(409, QStringLiteral("IDEMPOTENCY_KEY_TAKEN"),
                            QStringLiteral("Another account registered a box under this key."));
      return answer(earlier->id);
    }
    const QString connectorID = body.value(QStringLiteral("connectorId")).toString();
    const std::optional<QJsonObject> connector = transaction.heldConnector(connectorID);
    if (!connector || transaction.connectorHolder(connectorID) != *request.email)
      return Reply::error(404, QStringLiteral("CONNECTOR_NOT_FOUND"),
                          QStringLiteral("Register the connector first."));
    static const QRegularExpression kVerifier(QStringLiteral("^[0-9a-f]{64}$"));
    const auto manifest =
        QByteArray::fromBase64Encoding(body.value(QStringLiteral("manifest")).toString().toLatin1(),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!manifest || manifest.decoded.isEmpty())
      return badRequest(QStringLiteral("The manifest is not Base64."));
    if (!kVerifier.match(body.value(QStringLiteral("verifierHash")).toString()).hasMatch())
      return badRequest(QStringLiteral("The verifier hash is not 64 lower-case hexadecimal digits."));
    if (!body.value(QStringLiteral("fileCount")).isDouble() ||
        body.value(QStringLiteral("fileCount")).toInteger(-1) < 0)
      return badRequest(QStringLiteral("The file count is not a number."));
    // Where the files went, and the keys that reach them, are kept as the connector says now: the connection
    // may be moved to another bucket, of another account.
    const StoredBox box{DevStore::newIdentifier(QStringLiteral("box")), key, body, boxPlace(*connector),
                        boxKeyPair(*connector)};
    transaction.addBox(box);
    return answer(box.id);
  });
}

}  // namespace pm::dev
