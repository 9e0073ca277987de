/*
 * Carries a JSON state object into the store through one transaction, one entry at a time, keeping
 * whatever the transaction already holds. Each kind of entry is read into its stored form and
 * handed to Importer::keepOrAdd. That call adds the entry when nothing is held under its key and
 * does nothing when the held entry is equal. Otherwise it appends a line to the importer's `left`
 * list, which importJsonState returns. Session tokens kept in clear are hashed with
 * DevStore::tokenHash on the way in. withTokensHashed rewrites a state object the same way without
 * touching the store.
 */
#include "JsonStateImport.h"

#include <QJsonArray>

#include "DevStore.h"

namespace pm::dev {

namespace {

QJsonObject objectAt(const QJsonObject& object, const char* key) {
  return object.value(QLatin1String(key)).toObject();
}

QString textAt(const QJsonObject& object, const char* key) {
  return object.value(QLatin1String(key)).toString();
}

// Missing fields read as empty text, zero or false. A missing or non-numeric partCount reads as 1,
// and partSize keeps the StoredFile default unless its key is present. The etags object maps part
// numbers, written as text keys, to tags.
StoredFile fileFromJson(const QJsonObject& object) {
  StoredFile file;
  file.id = textAt(object, "id");
  file.path = textAt(object, "path");
  file.contentType = textAt(object, "contentType");
  file.size = object.value(QStringLiteral("size")).toInteger();
  if (object.contains(QStringLiteral("partSize")))
    file.partSize = object.value(QStringLiteral("partSize")).toInteger();
  file.partCount = object.value(QStringLiteral("partCount")).toInt(1);
  const QJsonObject etags = objectAt(object, "etags");
  for (auto it = etags.begin(); it != etags.end(); ++it) file.etags.insert(it.key().toInt(), it->toString());
  file.confirmed = object.value(QStringLiteral("confirmed")).toBool();
  file.withdrawn = object.value(QStringLiteral("withdrawn")).toBool();
  return file;
}

// Each entry is added unless the database holds one of its key; one held otherwise is named in `left`.
class Importer {
 public:
  explicit Importer(StoreTransaction& into) : into_(into) {}

  // Held is an optional-like lookup result, std::optional in every call here, and is compared with
  // `wanted` through ==. A held entry equal to the wanted one is kept without a word, and only a
  // differing one is named in `left`.
  template <typename Held, typename Add>
  void keepOrAdd(const Held& held, const typename Held::value_type& wanted, const QString& name, Add&& add) {
    if (!held) {
      add();
    } else if (!(*held == wanted)) {
      left.append(name);
    }
  }

  void bucket(const QJsonObject& object) {
    StoredBucket bucket;
    bucket.id = textAt(object, "id");
    bucket.owner = textAt(object, "owner");
    // The key arrives as base64 text and is decoded to bytes here. `created` must be ISO 8601 with
    // milliseconds; any other text gives an invalid QDateTime.
    bucket.key = QByteArray::fromBase64(textAt(object, "key").toLatin1());
    bucket.sealed = object.value(QStringLiteral("sealed")).toBool();
    bucket.created = QDateTime::fromString(textAt(object, "created"), Qt::ISODateWithMs);
    keepOrAdd(into_.bucket(bucket.id), bucket, QStringLiteral("bucket %1").arg(bucket.id),
              [&] { into_.addBucket(bucket); });
    // Files are taken one by one also into a bucket held already: an earlier build may have added some.
    for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
      const StoredFile file = fileFromJson(value.toObject());
      // A file is looked up by its bucket and its own id together, so the same file id under two
      // buckets makes two separate entries.
      keepOrAdd(into_.file(bucket.id, file.id), file,
                QStringLiteral("file %1 (%2) of bucket %3").arg(file.id, file.path, bucket.id),
                [&] { into_.addFile(bucket.id, file); });
    }
  }

  void box(const QString& id, const QJsonObject& object) {
    // An earlier version kept nothing of where the files of a box went: it follows its connector.
    const StoredBox box{id, textAt(object, "idempotencyKey"), objectAt(object, "registration"), std::nullopt,
                        std::nullopt};
    // The box is looked up by id first. Only when no box has this id is the idempotency key tried.
    // A box found that way is compared with this one, so a differing one is listed under this id
    // instead of being added.
    std::optional<StoredBox> held = into_.box(id);
    // Registered once per key: another box under the same key is the one registration already held.
    if (!held) held = into_.boxByIdempotencyKey(box.idempotencyKey);
    keepOrAdd(held, box, QStringLiteral("box %1").arg(id), [&] { into_.addBox(box); });
  }

  QStringList left;

 private:
  StoreTransaction& into_;
};

}  // namespace

QStringList importJsonState(const QJsonObject& state, StoreTransaction& into) {
  Importer importer(into);
  const QJsonObject subscriptions = objectAt(state, "subscriptions");
  for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
    // A value that is not a boolean, such as null or a string, counts as subscribed through
    // toBool's default of true.
    const bool subscribed = it->toBool(true);
    importer.keepOrAdd(into.subscription(it.key()), subscribed,
                       QStringLiteral("the subscription of %1").arg(it.key()),
                       [&] { into.addAccount(it.key(), subscribed); });
  }
  // Both session maps meet here. sessionHashes gives the hash directly, while sessions gives clear
  // tokens that are hashed first, so addSession is only ever given hashes.
  const auto session = [&](const QString& hash, const QString& email) {
    importer.keepOrAdd(into.sessionEmail(hash), email, QStringLiteral("a session of %1").arg(email),
                       [&] { into.addSession(hash, email); });
  };
  const QJsonObject hashes = objectAt(state, "sessionHashes");
  for (auto it = hashes.begin(); it != hashes.end(); ++it) session(it.key(), it->toString());
  const QJsonObject inClear = objectAt(state, "sessions");
  for (auto it = inClear.begin(); it != inClear.end(); ++it)
    session(DevStore::tokenHash(it.key()), it->toString());

  const QJsonObject buckets = objectAt(state, "buckets");
  for (auto it = buckets.begin(); it != buckets.end(); ++it) importer.bucket(it->toObject());
  const QJsonObject connectors = objectAt(state, "connectors");
  for (auto it = connectors.begin(); it != connectors.end(); ++it) {
    // An identifier another account holds (its connector withdrawn since) does not change hands.
    if (const std::optional<QString> holder = into.connectorHolder(it.key());
        holder && *holder != textAt(it->toObject(), "owner")) {
      importer.left.append(QStringLiteral("connector %1").arg(it.key()));
      continue;
    }
    importer.keepOrAdd(into.connector(it.key()), it->toObject(), QStringLiteral("connector %1").arg(it.key()),
                       [&] { into.putConnector(it.key(), it->toObject()); });
  }
  const QJsonObject boxes = objectAt(state, "boxes");
  for (auto it = boxes.begin(); it != boxes.end(); ++it) importer.box(it.key(), it->toObject());

  // The sync rules read their own form, pairings past their time left out.
  SyncRecords sync;
  // SyncRecords::load reads the sync object into copies and pairings, and each of those is then
  // kept or added by its key like every other entry.
  sync.load(objectAt(state, "sync"));
  for (auto it = sync.copies.cbegin(); it != sync.copies.cend(); ++it) {
    importer.keepOrAdd(into.syncCopy(it.key()), *it, QStringLiteral("the synced copy of %1").arg(it.key()),
                       [&] { into.putSyncCopy(it.key(), *it); });
  }
  for (auto it = sync.pairings.cbegin(); it != sync.pairings.cend(); ++it) {
    importer.keepOrAdd(into.pairing(it.key()), *it, QStringLiteral("the pairing of %1").arg(it.key()),
                       [&] { into.putPairing(it.key(), *it); });
  }
  return importer.left;
}

// `state` is taken by value and returned changed. Each clear token's hash goes into sessionHashes
// with its email, replacing any entry already under that hash, and the "sessions" key is dropped.
// Example: {"sessions": {t: e}} becomes {"sessionHashes": {tokenHash(t): e}}.
QJsonObject withTokensHashed(QJsonObject state) {
  QJsonObject hashes = objectAt(state, "sessionHashes");
  const QJsonObject inClear = objectAt(state, "sessions");
  for (auto it = inClear.begin(); it != inClear.end(); ++it)
    hashes.insert(DevStore::tokenHash(it.key()), *it);
  state.remove(QStringLiteral("sessions"));
  state.insert(QStringLiteral("sessionHashes"), hashes);
  return state;
}

}  // namespace pm::dev
