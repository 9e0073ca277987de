/*
 * Runs one SQLite transaction on a connection and maps the store's records to rows: sessions,
 * accounts, buckets, files and their parts, announcements, connectors, boxes, sync copies,
 * pairings and imported digests. The transaction begins in the constructor and ends either with
 * commit() or with a rollback in the destructor, so a StoreError thrown in between undoes every
 * change. Column lists shared as macros keep each SELECT in step with the row reader that picks
 * columns by position. Files under an open announcement stay hidden from file() and files() until
 * closeAnnouncement() runs, or until dropAnnouncement() deletes them.
 */
#include "StoreTransaction.h"

#include <QHash>
#include <QJsonDocument>
#include <QStringList>

#include "BoxPlace.h"
#include "DevStore.h"
#include "platform/ProcessMark.h"
#include "SqliteConnection.h"

namespace pm::dev {

namespace {

QString jsonText(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject jsonObject(const QString& text) {
  // Text that is not a JSON object gives an empty object.
  return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Keeps NULL apart from an empty string.
std::optional<QString> optionalText(const Statement& row, int column) {
  if (row.isNull(column)) return std::nullopt;
  return row.text(column);
}

// The columns every file query reads, in this order.
#define PM_FILE_COLUMNS "id, path, content_type, size, part_size, part_count, confirmed, withdrawn"
// Leaves out the files of an announcement still under way.
#define PM_FILE_SHOWN "NOT EXISTS (SELECT 1 FROM open_announcements WHERE id = files.announcement)"

// Column positions follow PM_FILE_COLUMNS. A NULL part_size leaves partSize as the struct sets it.
StoredFile fileOf(const Statement& row) {
  StoredFile file;
  file.id = row.text(0);
  file.path = row.text(1);
  file.contentType = row.text(2);
  file.size = row.integer(3);
  if (!row.isNull(4)) file.partSize = row.integer(4);
  file.partCount = int(row.integer(5));
  file.confirmed = row.integer(6) != 0;
  file.withdrawn = row.integer(7) != 0;
  return file;
}

// A part's number, tag and the name of its file, from `row` at `column` on.
void addPart(StoredFile& file, const Statement& row, int column) {
  // The column offset lets queries that put other columns first reuse this reader: file() calls it
  // at 0, loadTags() at 1 after the file id, and namedParts() at 2 after bucket and file. A NULL
  // stored_as adds no entry to partFiles.
  const int number = int(row.integer(column));
  file.etags.insert(number, row.text(column + 1));
  if (!row.isNull(column + 2)) file.partFiles.insert(number, row.text(column + 2));
}

// The columns every box query reads, in this order.
#define PM_BOX_COLUMNS "id, idempotency_key, registration, place, key_pair"
// The identifier of a box's connector, as its index reads it.
#define PM_BOX_CONNECTOR "json_extract(registration, '$.connectorId')"

// Column positions follow PM_BOX_COLUMNS. A NULL place or key_pair leaves the field empty.
StoredBox boxOf(const Statement& row) {
  StoredBox box{row.text(0), row.text(1), jsonObject(row.text(2)), std::nullopt, std::nullopt};
  if (const std::optional<QString> place = optionalText(row, 3)) box.place = jsonObject(*place);
  if (const std::optional<QString> keyPair = optionalText(row, 4)) box.keyPair = jsonObject(*keyPair);
  return box;
}

// Reads the format every writer here uses, ISO with milliseconds.
QDateTime storedTime(const QString& text) {
  return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The columns every bucket query reads, in this order.
#define PM_BUCKET_COLUMNS "id, owner, key, sealed, created, sealed_at"

// Column positions follow PM_BUCKET_COLUMNS. The key is read as a blob, as addBucket() binds it.
StoredBucket bucketOf(const Statement& row) {
  StoredBucket bucket{row.text(0), row.text(1), row.blob(2), row.integer(3) != 0, storedTime(row.text(4)),
                      std::nullopt};
  if (const std::optional<QString> sealedAt = optionalText(row, 5)) bucket.sealedAt = storedTime(*sealedAt);
  return bucket;
}

}  // namespace

StoreTransaction::StoreTransaction(SqliteConnection& connection, Kind kind) : connection_(connection) {
  // A writer takes the write lock at once, so two writers queue instead of failing at their first change.
  connection_.query(kind == Kind::write ? "BEGIN IMMEDIATE" : "BEGIN").run();
}

StoreTransaction::~StoreTransaction() {
  // Reached with the transaction still open when commit() was never called or COMMIT threw, for
  // example after a StoreError unwound the caller.
  if (!open_) return;
  try {
    connection_.query("ROLLBACK").run();
  } catch (const StoreError& error) {
    qWarning("cannot roll back: %s", error.what());
  }
}

void StoreTransaction::commit() {
  connection_.query("COMMIT").run();
  // open_ is cleared only after COMMIT succeeded, so a failed commit is rolled back by the
  // destructor.
  open_ = false;
}

// ---- sessions and accounts ------------------------------------------------------------------------------

void StoreTransaction::addSession(const QString& tokenHash, const QString& email) {
  // A token hash that is already stored gets the new email.
  connection_.query("INSERT OR REPLACE INTO sessions (token_hash, email) VALUES (?, ?)", tokenHash, email)
      .run();
}

std::optional<QString> StoreTransaction::sessionEmail(const QString& tokenHash) {
  Statement row = connection_.query("SELECT email FROM sessions WHERE token_hash = ?", tokenHash);
  if (!row.next()) return std::nullopt;
  return row.text(0);
}

void StoreTransaction::removeSession(const QString& tokenHash) {
  connection_.query("DELETE FROM sessions WHERE token_hash = ?", tokenHash).run();
}

void StoreTransaction::addAccount(const QString& email, bool subscribed) {
  // An account that already exists keeps its subscription setting.
  connection_.query("INSERT OR IGNORE INTO accounts (email, subscribed) VALUES (?, ?)", email, subscribed)
      .run();
}

bool StoreTransaction::isSubscribed(const QString& email) {
  // An email with no account counts as subscribed.
  return subscription(email).value_or(true);
}

std::optional<bool> StoreTransaction::subscription(const QString& email) {
  Statement row = connection_.query("SELECT subscribed FROM accounts WHERE email = ?", email);
  if (!row.next()) return std::nullopt;
  return row.integer(0) != 0;
}

// ---- buckets and files ----------------------------------------------------------------------------------

void StoreTransaction::addBucket(const StoredBucket& bucket) {
  // Only five values are bound here. sealed_at stays NULL unless a seal time is bound, because
  // each use starts with its bindings cleared.
  Statement row =
      connection_.query("INSERT INTO buckets (" PM_BUCKET_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?)", bucket.id,
                        bucket.owner, bucket.key, bucket.sealed, bucket.created.toString(Qt::ISODateWithMs));
  if (bucket.sealedAt) row.bind(6, bucket.sealedAt->toString(Qt::ISODateWithMs));
  row.run();
}

std::optional<StoredBucket> StoreTransaction::bucket(const QString& bucketID) {
  Statement row = connection_.query("SELECT " PM_BUCKET_COLUMNS " FROM buckets WHERE id = ?", bucketID);
  if (!row.next()) return std::nullopt;
  return bucketOf(row);
}

QList<StoredBucket> StoreTransaction::buckets() {
  QList<StoredBucket> buckets;
  // Buckets come back in the order of the stored creation-time text.
  Statement row = connection_.query("SELECT " PM_BUCKET_COLUMNS " FROM buckets ORDER BY created");
  while (row.next()) buckets.append(bucketOf(row));
  return buckets;
}

void StoreTransaction::sealBucket(const QString& bucketID, const QDateTime& at) {
  // A seal sent again (a retry whose answer was lost) keeps the first one's time, and a bucket an earlier
  // build sealed takes none: it was sealed before now.
  connection_
      .query(
          "UPDATE buckets SET sealed_at = CASE WHEN sealed = 0 THEN ? ELSE sealed_at END, sealed = 1 "
          "WHERE id = ?",
          at.toString(Qt::ISODateWithMs), bucketID)
      .run();
}

void StoreTransaction::addFile(const QString& bucketID, const StoredFile& file,
                               const std::optional<QString>& announcement) {
  // Nine values are bound. The announcement column, parameter 10, stays NULL unless an
  // announcement is given.
  Statement row = connection_.query("INSERT INTO files (bucket, " PM_FILE_COLUMNS
                                    ", announcement) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                    bucketID, file.id, file.path, file.contentType, file.size, file.partSize,
                                    file.partCount, file.confirmed, file.withdrawn);
  if (announcement) row.bind(10, *announcement);
  row.run();
  for (auto it = file.etags.cbegin(); it != file.etags.cend(); ++it) {
    // Each tag in etags becomes a part row, and stored_as is NULL unless partFiles names that
    // part.
    Statement part = connection_.query(
        "INSERT OR REPLACE INTO parts (bucket, file, number, etag, stored_as) VALUES (?, ?, ?, ?, ?)",
        bucketID, file.id, it.key(), it.value());
    // Absent: the part's file has its plain name.
    if (const auto name = file.partFiles.constFind(it.key()); name != file.partFiles.cend())
      part.bind(5, *name);
    part.run();
  }
}

std::optional<StoredFile> StoreTransaction::file(const QString& bucketID, const QString& fileID) {
  std::optional<StoredFile> file;
  {
    Statement row = connection_.query("SELECT " PM_FILE_COLUMNS
                                      " FROM files WHERE bucket = ? AND id = ? AND " PM_FILE_SHOWN,
                                      bucketID, fileID);
    // A file that is absent, or that belongs to an announcement still under way, gives nothing. A
    // withdrawn file is still returned.
    if (!row.next()) return std::nullopt;
    file = fileOf(row);
  }
  Statement tags = connection_.query(
      "SELECT number, etag, stored_as FROM parts WHERE bucket = ? AND file = ?", bucketID, fileID);
  while (tags.next()) addPart(*file, tags, 0);
  return file;
}

QList<StoredFile> StoreTransaction::files(const QString& bucketID) {
  QList<StoredFile> files;
  {
    // Files come back in seq order, with those of open announcements left out.
    Statement row = connection_.query("SELECT " PM_FILE_COLUMNS
                                      " FROM files WHERE bucket = ? AND " PM_FILE_SHOWN " ORDER BY seq",
                                      bucketID);
    while (row.next()) files.append(fileOf(row));
  }
  loadTags(bucketID, files);
  return files;
}

void StoreTransaction::loadTags(const QString& bucketID, QList<StoredFile>& files) {
  QHash<QString, StoredFile*> byID;
  byID.reserve(files.size());
  // The pointers stay valid because files is not resized while this hash is in use.
  for (StoredFile& file : files) byID.insert(file.id, &file);
  Statement tags =
      connection_.query("SELECT file, number, etag, stored_as FROM parts WHERE bucket = ?", bucketID);
  while (tags.next()) {
    // One query reads every part of the bucket. Parts of files missing from the list, such as
    // hidden ones, find no entry and are skipped.
    if (StoredFile* file = byID.value(tags.text(0))) addPart(*file, tags, 1);
  }
}

bool StoreTransaction::hasLivePath(const QString& bucketID, const QString& path) {
  // Unlike file() and files(), this also counts files of an announcement still under way.
  // Withdrawn files free their path.
  return connection_
      .query("SELECT 1 FROM files WHERE bucket = ? AND path = ? AND withdrawn = 0 LIMIT 1", bucketID, path)
      .next();
}

void StoreTransaction::openAnnouncement(const QString& bucketID, const QString& announcementID) {
  // Until closeAnnouncement() runs, PM_FILE_SHOWN hides every file added under this id.
  connection_.query("INSERT INTO open_announcements (id, bucket) VALUES (?, ?)", announcementID, bucketID)
      .run();
}

void StoreTransaction::closeAnnouncement(const QString& announcementID) {
  connection_.query("DELETE FROM open_announcements WHERE id = ?", announcementID).run();
}

void StoreTransaction::dropAnnouncement(const QString& announcementID) {
  std::optional<QString> bucketID;
  {
    Statement row = connection_.query("SELECT bucket FROM open_announcements WHERE id = ?", announcementID);
    if (row.next()) bucketID = row.text(0);
  }
  // An announcement that is no longer open leaves its files in place.
  if (!bucketID) return;
  // No part of them was taken: a part is stored only for a file that can be found.
  connection_.query("DELETE FROM files WHERE bucket = ? AND announcement = ?", *bucketID, announcementID)
      .run();
  closeAnnouncement(announcementID);
}

QString StoreTransaction::ownAnnouncementIdentifier() {
  // The process mark before the first dot is what dropOpenAnnouncements() tests to tell whose
  // announcement it is.
  return ProcessMark::own() + QLatin1Char('.') + DevStore::newIdentifier(QStringLiteral("announcement"));
}

void StoreTransaction::expectOpenAnnouncement(const QString& announcementID) {
  // The StoreError unwinds the caller, and the uncommitted transaction is rolled back unless the
  // caller catches it.
  if (!connection_.query("SELECT 1 FROM open_announcements WHERE id = ?", announcementID).next())
    throw StoreError("the announcement was removed before all of it was in");
}

int StoreTransaction::dropOpenAnnouncements() {
  QStringList open;
  {
    Statement row = connection_.query("SELECT id FROM open_announcements");
    // Announcements are kept for dropping when their mark names no other running process. That
    // covers this process's own and those of processes that ended.
    while (row.next())
      if (!ProcessMark::namesAnotherRunningProcess(row.text(0).section(QLatin1Char('.'), 0, 0)))
        open.append(row.text(0));
  }
  // Dropping starts only after the SELECT above has ended, since dropAnnouncement() runs further
  // queries.
  for (const QString& announcementID : std::as_const(open)) dropAnnouncement(announcementID);
  return int(open.size());
}

std::optional<QString> StoreTransaction::storePart(const QString& bucketID, const QString& fileID,
                                                   int partNumber, const QString& etag,
                                                   const QString& fileName) {
  std::optional<QString> replaced;
  bool sameBytes = false;
  {
    Statement earlier = connection_.query(
        "SELECT stored_as, etag FROM parts WHERE bucket = ? AND file = ? AND number = ?", bucketID, fileID,
        partNumber);
    if (earlier.next()) {
      // An earlier part with NULL stored_as had the plain name, so part 3 gives "part-3".
      replaced = earlier.isNull(0) ? QStringLiteral("part-%1").arg(partNumber) : earlier.text(0);
      sameBytes = earlier.text(1) == etag;
    }
  }
  // The new row always names fileName, so stored_as is never NULL afterwards.
  connection_
      .query("INSERT OR REPLACE INTO parts (bucket, file, number, etag, stored_as) VALUES (?, ?, ?, ?, ?)",
             bucketID, fileID, partNumber, etag, fileName)
      .run();
  // A repeat of the bytes already held (a retry whose first attempt landed late) keeps the confirmation
  // that was answered; other bytes are not what was confirmed.
  if (!sameBytes)
    connection_.query("UPDATE files SET confirmed = 0 WHERE bucket = ? AND id = ?", bucketID, fileID).run();
  // Nothing is returned when the part was new. A new part never matches an earlier tag, so it also
  // clears confirmed.
  return replaced;
}

StoreTransaction::NamedParts StoreTransaction::namedParts() {
  NamedParts named;
  {
    // Folders are "bucket/file" for every file that is not withdrawn, including files of open
    // announcements.
    Statement row = connection_.query("SELECT bucket, id FROM files WHERE withdrawn = 0");
    while (row.next()) named.folders.insert(row.text(0) + QLatin1Char('/') + row.text(1));
  }
  Statement part = connection_.query(
      "SELECT parts.bucket, parts.file, parts.number, parts.etag, parts.stored_as FROM parts JOIN files "
      "ON files.bucket = parts.bucket AND files.id = parts.file WHERE files.withdrawn = 0");
  while (part.next()) {
    StoredFile file;
    // A throwaway StoredFile lets partFileName() see stored_as, or fall back to the plain name
    // when it is NULL, exactly as for a stored file.
    addPart(file, part, 2);
    named.files.insert(part.text(0) + QLatin1Char('/') + part.text(1) + QLatin1Char('/') +
                       file.partFileName(int(part.integer(2))));
  }
  return named;
}

void StoreTransaction::confirmFile(const QString& bucketID, const QString& fileID) {
  connection_.query("UPDATE files SET confirmed = 1 WHERE bucket = ? AND id = ?", bucketID, fileID).run();
}

void StoreTransaction::withdrawFile(const QString& bucketID, const QString& fileID) {
  connection_.query("UPDATE files SET withdrawn = 1 WHERE bucket = ? AND id = ?", bucketID, fileID).run();
}

// ---- connectors and boxes -------------------------------------------------------------------------------

void StoreTransaction::putConnector(const QString& connectorID, const QJsonObject& connector) {
  const QString owner = connector.value(QStringLiteral("owner")).toString();
  // The first owner seen is recorded, and INSERT OR IGNORE keeps it from ever changing later.
  if (!owner.isEmpty()) {
    connection_.query("INSERT OR IGNORE INTO connector_holders (id, owner) VALUES (?, ?)", connectorID, owner)
        .run();
  }
  const QJsonObject keyPair = boxKeyPair(connector);
  if (const std::optional<QJsonObject> earlier = this->connector(connectorID))
    overwroteKeys_ |= boxKeyPair(*earlier) != keyPair;
  connection_
      .query("INSERT OR REPLACE INTO connectors (id, body) VALUES (?, ?)", connectorID, jsonText(connector))
      .run();
  // Another account's record (an earlier build held no identifiers) gives the holder's boxes no keys.
  if (owner.isEmpty() || connectorHolder(connectorID) != owner) return;
  QStringList rotated;
  {
    Statement row = connection_.query("SELECT id, place, key_pair FROM boxes WHERE " PM_BOX_CONNECTOR " = ?",
                                      connectorID);
    while (row.next()) {
      // One that keeps no place follows its connector anyway.
      if (row.isNull(1) || !pointsAtPlace(connector, jsonObject(row.text(1)))) continue;
      const std::optional<QString> kept = optionalText(row, 2);
      if (kept && jsonObject(*kept) == keyPair) continue;
      rotated.append(row.text(0));
      // A box that had no key pair is only given one, which does not count as overwriting keys.
      overwroteKeys_ |= kept.has_value();
    }
  }
  // The updates run after the SELECT above has ended.
  for (const QString& boxID : std::as_const(rotated))
    connection_.query("UPDATE boxes SET key_pair = ? WHERE id = ?", jsonText(keyPair), boxID).run();
}

std::optional<QString> StoreTransaction::connectorHolder(const QString& connectorID) {
  Statement row = connection_.query("SELECT owner FROM connector_holders WHERE id = ?", connectorID);
  if (!row.next()) return std::nullopt;
  return row.text(0);
}

std::optional<QJsonObject> StoreTransaction::connector(const QString& connectorID) {
  Statement row = connection_.query("SELECT body FROM connectors WHERE id = ?", connectorID);
  if (!row.next()) return std::nullopt;
  return jsonObject(row.text(0));
}

std::optional<QJsonObject> StoreTransaction::heldConnector(const QString& connectorID) {
  std::optional<QJsonObject> stored = connector(connectorID);
  if (!stored) return std::nullopt;
  const std::optional<QString> holder = connectorHolder(connectorID);
  // A connector whose recorded holder differs from its body's owner counts as not held. With no
  // recorded holder, it is returned as it is.
  if (holder && *holder != stored->value(QStringLiteral("owner")).toString()) return std::nullopt;
  return stored;
}

void StoreTransaction::removeConnector(const QString& connectorID) {
  connection_.query("DELETE FROM connectors WHERE id = ?", connectorID).run();
  // changes() reflects the statement just run, so it is read right after each one.
  overwroteKeys_ |= connection_.changes() > 0;
  // The owner took back the service's access to the bucket: the keys its boxes kept go with it.
  connection_
      .query("UPDATE boxes SET key_pair = NULL WHERE " PM_BOX_CONNECTOR " = ? AND key_pair IS NOT NULL",
             connectorID)
      .run();
  overwroteKeys_ |= connection_.changes() > 0;
}

void StoreTransaction::addBox(const StoredBox& box) {
  Statement statement = connection_.query(
      "INSERT INTO boxes (id, idempotency_key, registration, place, key_pair) VALUES (?, ?, ?, ?, ?)", box.id,
      box.idempotencyKey, jsonText(box.registration));
  // Absent: the box follows its connector.
  if (box.place) statement.bind(4, jsonText(*box.place));
  // Parameters 4 and 5 stay NULL unless a place or key pair is bound.
  if (box.keyPair) statement.bind(5, jsonText(*box.keyPair));
  statement.run();
}

std::optional<StoredBox> StoreTransaction::box(const QString& boxID) {
  Statement row = connection_.query("SELECT " PM_BOX_COLUMNS " FROM boxes WHERE id = ?", boxID);
  if (!row.next()) return std::nullopt;
  return boxOf(row);
}

std::optional<StoredBox> StoreTransaction::boxByIdempotencyKey(const QString& idempotencyKey) {
  Statement row =
      connection_.query("SELECT " PM_BOX_COLUMNS " FROM boxes WHERE idempotency_key = ?", idempotencyKey);
  if (!row.next()) return std::nullopt;
  return boxOf(row);
}

// ---- sync -----------------------------------------------------------------------------------------------

std::optional<SyncRecords::Copy> StoreTransaction::syncCopy(const QString& account) {
  Statement row = connection_.query("SELECT blob, version FROM sync_copies WHERE account = ?", account);
  if (!row.next()) return std::nullopt;
  // The blob column is read back as text, as putSyncCopy() binds it.
  return SyncRecords::Copy{row.text(0), row.integer(1)};
}

void StoreTransaction::putSyncCopy(const QString& account, const SyncRecords::Copy& copy) {
  connection_
      .query("INSERT OR REPLACE INTO sync_copies (account, blob, version) VALUES (?, ?, ?)", account,
             copy.blob, copy.version)
      .run();
}

std::optional<SyncRecords::Pairing> StoreTransaction::pairing(const QString& account) {
  Statement row = connection_.query(
      "SELECT salt, public_key, mac, handover, expires_at FROM pairings WHERE account = ?", account);
  if (!row.next()) return std::nullopt;
  SyncRecords::Pairing pairing;
  pairing.salt = row.text(0);
  pairing.publicKey = optionalText(row, 1);
  pairing.mac = optionalText(row, 2);
  // A NULL handover leaves the field empty, and a NULL public key or mac stays absent.
  if (const auto handover = optionalText(row, 3)) pairing.handover = jsonObject(*handover);
  pairing.expiresAt = QDateTime::fromString(row.text(4), Qt::ISODateWithMs);
  return pairing;
}

void StoreTransaction::putPairing(const QString& account, const SyncRecords::Pairing& pairing) {
  Statement statement = connection_.query(
      "INSERT OR REPLACE INTO pairings (account, salt, public_key, mac, handover, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      account, pairing.salt);
  // Absent values stay NULL: a statement's bindings are cleared after each use.
  if (pairing.publicKey) statement.bind(3, *pairing.publicKey);
  if (pairing.mac) statement.bind(4, *pairing.mac);
  if (pairing.handover) statement.bind(5, jsonText(*pairing.handover));
  // expires_at is always written, in the format pairing() reads back.
  statement.bind(6, pairing.expiresAt.toString(Qt::ISODateWithMs));
  statement.run();
}

void StoreTransaction::removePairing(const QString& account) {
  connection_.query("DELETE FROM pairings WHERE account = ?", account).run();
}

// ---- earlier states -------------------------------------------------------------------------------------

bool StoreTransaction::wasImported(const QByteArray& digest) {
  return connection_.query("SELECT 1 FROM imported_states WHERE digest = ?", digest).next();
}

void StoreTransaction::markImported(const QByteArray& digest) {
  // Marking the same digest again succeeds and changes nothing.
  connection_.query("INSERT OR IGNORE INTO imported_states (digest) VALUES (?)", digest).run();
}

}  // namespace pm::dev

#undef PM_FILE_COLUMNS
#undef PM_FILE_SHOWN
#undef PM_BOX_COLUMNS
#undef PM_BOX_CONNECTOR
