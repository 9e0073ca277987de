#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "StoredRecords.h"
#include "SyncRecords.h"

namespace pm::dev {

class SqliteConnection;

// One transaction on the development service's database, open while the object lives: what the routes
// read and change. Without commit() it is rolled back when it ends, so a request that fails halfway
// leaves nothing behind. Every lookup goes through an index: its cost does not grow with the number of
// buckets or files.
class StoreTransaction {
 public:
  enum class Kind { read, write };

  StoreTransaction(SqliteConnection& connection, Kind kind);
  ~StoreTransaction();
  StoreTransaction(const StoreTransaction&) = delete;
  StoreTransaction& operator=(const StoreTransaction&) = delete;

  void commit();

  // Sessions, by the SHA-256 of their token in hex.
  void addSession(const QString& tokenHash, const QString& email);
  std::optional<QString> sessionEmail(const QString& tokenHash);
  void removeSession(const QString& tokenHash);

  // Accounts are made subscribed; an account nobody made counts as subscribed too.
  void addAccount(const QString& email, bool subscribed = true);
  bool isSubscribed(const QString& email);
  // Whether the account is subscribed; none when nobody made it.
  std::optional<bool> subscription(const QString& email);

  void addBucket(const StoredBucket& bucket);
  std::optional<StoredBucket> bucket(const QString& bucketID);
  QList<StoredBucket> buckets();
  // Seals the bucket at `at`, when it is still open.
  void sealBucket(const QString& bucketID, const QDateTime& at);

  // Files keep the order they were announced in. Those added with an open `announcement` take their paths
  // (hasLivePath) but are found by no other query until it is closed.
  void addFile(const QString& bucketID, const StoredFile& file,
               const std::optional<QString>& announcement = std::nullopt);
  void openAnnouncement(const QString& bucketID, const QString& announcementID);
  // Its files all become visible at once.
  void closeAnnouncement(const QString& announcementID);
  // Removes an open announcement and its files.
  void dropAnnouncement(const QString& announcementID);
  // Throws when `announcementID` is no longer open: it was removed while it went in (a store that opened
  // took it for one left behind), and what was added of it is gone with it.
  void expectOpenAnnouncement(const QString& announcementID);
  // A new announcement's identifier, which names the process taking it in ("<process mark>.<id>").
  static QString ownAnnouncementIdentifier();
  // Removes every open announcement that no running process is still taking in (its own process ended, or
  // is this one, which has none under way while a store opens), with its files; returns how many there were.
  // Another service on the same state folder may be in the middle of one.
  int dropOpenAnnouncements();
  std::optional<StoredFile> file(const QString& bucketID, const QString& fileID);
  QList<StoredFile> files(const QString& bucketID);
  bool hasLivePath(const QString& bucketID, const QString& path);
  // Records the part as held in `fileName` of the file's folder under `etag`. A part stored again replaces
  // the earlier one and calls for a new confirmation; the name of the earlier one's file is returned, for
  // the caller to remove once this is committed.
  std::optional<QString> storePart(const QString& bucketID, const QString& fileID, int partNumber,
                                   const QString& etag, const QString& fileName);
  // The part files that the records of files not withdrawn name, as "<bucket>/<file>/<name>", and the
  // folders of those files, as "<bucket>/<file>".
  struct NamedParts {
    QSet<QString> files;
    QSet<QString> folders;
  };
  NamedParts namedParts();
  void confirmFile(const QString& bucketID, const QString& fileID);
  void withdrawFile(const QString& bucketID, const QString& fileID);

  // Connectors, as received with the "owner" added. An identifier is held by the account that first stored a
  // connector under it (the "owner" of that one), for good: a withdrawal leaves it held. The holder's boxes
  // over the identifier whose files lie where the connector points take its key pair: a key the owner
  // rotated there signs their links also once the connector moves on, and the key it replaced is kept
  // nowhere.
  void putConnector(const QString& connectorID, const QJsonObject& connector);
  std::optional<QString> connectorHolder(const QString& connectorID);
  std::optional<QJsonObject> connector(const QString& connectorID);
  // The connector as the account holding its identifier stored it: nothing once it is withdrawn, nor while
  // the record is another account's (an earlier build, which held no identifiers, let any account replace
  // it), whose bucket and keys are not the holder's to share from.
  std::optional<QJsonObject> heldConnector(const QString& connectorID);
  // Withdraws the connector, and forgets the key pairs the boxes over it kept.
  void removeConnector(const QString& connectorID);
  // Whether this transaction replaced or removed a key pair the store kept: until the database's log is
  // emptied, the pages it wrote over still hold the pair there (DevStore::write sees to it).
  bool overwroteKeys() const { return overwroteKeys_; }

  void addBox(const StoredBox& box);
  std::optional<StoredBox> box(const QString& boxID);
  std::optional<StoredBox> boxByIdempotencyKey(const QString& idempotencyKey);

  // The synced copy and the pairing of one account, as the sync rules keep them.
  std::optional<SyncRecords::Copy> syncCopy(const QString& account);
  void putSyncCopy(const QString& account, const SyncRecords::Copy& copy);
  std::optional<SyncRecords::Pairing> pairing(const QString& account);
  void putPairing(const QString& account, const SyncRecords::Pairing& pairing);
  void removePairing(const QString& account);

  // The digests of the earlier states carried over, so one found again is not read a second time.
  bool wasImported(const QByteArray& digest);
  void markImported(const QByteArray& digest);

 private:
  void loadTags(const QString& bucketID, QList<StoredFile>& files);

  SqliteConnection& connection_;
  bool open_ = true;
  bool overwroteKeys_ = false;
};

}  // namespace pm::dev
