#include "DevStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cstdio>

#include "JsonStateImport.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"

namespace pm::dev {

namespace {

// Files stay in announcement order by their sequence number; a bucket's parts are read in one range. A
// large announcement goes in over several transactions, its files naming it; while it is listed as open they
// take their paths but no reader finds them. A connector's identifier stays with the account that first
// stored one under it, also once it is withdrawn, so the boxes over it never sign with another account's
// keys. A box keeps where its files went, and the keys that reach them (BoxPlace.h). A bucket keeps when it
// was opened and when it was sealed, which may be days apart.
constexpr char kSchema[] = R"(
CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, email TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE accounts (email TEXT PRIMARY KEY, subscribed INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE buckets (id TEXT PRIMARY KEY, owner TEXT NOT NULL, key BLOB NOT NULL, sealed INTEGER NOT NULL,
                      created TEXT NOT NULL, sealed_at TEXT) WITHOUT ROWID;
CREATE TABLE files (seq INTEGER PRIMARY KEY, bucket TEXT NOT NULL, id TEXT NOT NULL, path TEXT NOT NULL,
                    content_type TEXT NOT NULL, size INTEGER NOT NULL, part_size INTEGER,
                    part_count INTEGER NOT NULL, confirmed INTEGER NOT NULL, withdrawn INTEGER NOT NULL,
                    announcement TEXT, UNIQUE (bucket, id));
CREATE INDEX files_by_path ON files (bucket, path);
CREATE TABLE parts (bucket TEXT NOT NULL, file TEXT NOT NULL, number INTEGER NOT NULL, etag TEXT NOT NULL,
                    stored_as TEXT, PRIMARY KEY (bucket, file, number)) WITHOUT ROWID;
CREATE TABLE connectors (id TEXT PRIMARY KEY, body TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE connector_holders (id TEXT PRIMARY KEY, owner TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE boxes (id TEXT PRIMARY KEY, idempotency_key TEXT NOT NULL UNIQUE, registration TEXT NOT NULL,
                    place TEXT, key_pair TEXT) WITHOUT ROWID;
CREATE INDEX boxes_by_connector ON boxes (json_extract(registration, '$.connectorId'));
CREATE TABLE sync_copies (account TEXT PRIMARY KEY, blob TEXT NOT NULL, version INTEGER NOT NULL)
    WITHOUT ROWID;
CREATE TABLE pairings (account TEXT PRIMARY KEY, salt TEXT NOT NULL, public_key TEXT, mac TEXT, handover TEXT,
                       expires_at TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE imported_states (digest BLOB PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE open_announcements (id TEXT PRIMARY KEY, bucket TEXT NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 8;
)";

// What the first version lacks. Its parts keep their plain file names, which a part without a name of its
// own stands for; an earlier build that opens the database again reads and writes those.
constexpr char kFromVersion1[] = R"(
ALTER TABLE parts ADD COLUMN stored_as TEXT;
CREATE TABLE imported_states (digest BLOB PRIMARY KEY) WITHOUT ROWID;
PRAGMA user_version = 2;
)";

// What the second version lacks. Its files were each announced in one transaction, so none is left open.
constexpr char kFromVersion2[] = R"(
ALTER TABLE files ADD COLUMN announcement TEXT;
CREATE TABLE open_announcements (id TEXT PRIMARY KEY, bucket TEXT NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 3;
)";

// What the third version lacks: who holds the identifiers of its connectors (kHeldAsStored).
constexpr char kFromVersion3[] = R"(
CREATE TABLE connector_holders (id TEXT PRIMARY KEY, owner TEXT NOT NULL) WITHOUT ROWID;
PRAGMA user_version = 4;
)";

// What the fourth version lacks: where the files of each box went. Its boxes, and those an earlier build
// registers on the folder since, follow their connectors.
constexpr char kFromVersion4[] = R"(
ALTER TABLE boxes ADD COLUMN place TEXT;
PRAGMA user_version = 5;
)";

// What the fifth version lacks: when each bucket was sealed. Its sealed buckets, and those an earlier build
// seals on the folder since, have no seal time: nothing tells when that was.
constexpr char kFromVersion5[] = R"(
ALTER TABLE buckets ADD COLUMN sealed_at TEXT;
PRAGMA user_version = 6;
)";

// What the sixth version lacks: the key pair each box was registered with. Its boxes that kept their place,
// and those an earlier build registers on the folder since, sign with their connectors' keys while those
// point where the files are, and say that the connection moved once it points elsewhere, unless their
// connector was stored again where their files are meanwhile, which gives them its key pair.
constexpr char kFromVersion6[] = R"(
ALTER TABLE boxes ADD COLUMN key_pair TEXT;
PRAGMA user_version = 7;
)";

// What the seventh version lacks: the boxes found by their connector, which every connector stored looks
// through for those that take its key pair.
constexpr char kFromVersion7[] = R"(
CREATE INDEX IF NOT EXISTS boxes_by_connector ON boxes (json_extract(registration, '$.connectorId'));
PRAGMA user_version = 8;
)";

// A connector that nobody holds, stored by the third version or by an earlier build run on the folder since,
// goes to the account its record names: that account stored it, and only it could withdraw it. One withdrawn
// before its identifier was held left nothing to tell whose it was: the first account to store it again
// takes it.
constexpr char kHeldAsStored[] = R"(
INSERT OR IGNORE INTO connector_holders (id, owner)
    SELECT id, json_extract(body, '$.owner') FROM connectors WHERE json_extract(body, '$.owner') <> '';
)";

// The log is copied into the database once it holds this many pages (SQLite's own default), as far as no
// reader needs it. That alone lets the log start over only at a moment no reader is under way: while share
// pages are read without pause, it grew by every write.
constexpr int kCheckpointPages = 1000;
// Past this many pages all of the log is copied and the log file emptied: the reads of this service under
// way end first, however long they take (the share page of a bucket of 100,000 files reads for a few tenths
// of a second), while new ones wait; then the writers wait for the emptying itself.
constexpr int kMostLogPages = 4 * kCheckpointPages;
// How long the emptying waits for what still holds the log then: a reader in another process (a sqlite3
// shell in a transaction, a database browser, a test), which may hold it for as long as it likes. The
// writers and readers of this service do not wait for it longer than this, and the log is emptied at a
// later try, once it has grown by another kCheckpointPages.
constexpr std::chrono::milliseconds kTruncationWait{200};
// How long they wait for it when a key pair was written over: rarely, and the pair must not stay.
constexpr std::chrono::milliseconds kErasingWait{2000};
// What the log file is cut down to when it starts over (at the default page size, what kCheckpointPages
// take): a burst of writing does not keep its size on disk.
constexpr char kLogSizeLimit[] = "PRAGMA journal_size_limit = 4194304";

// Named one by one up to this many; the rest are counted.
constexpr qsizetype kEntriesNamed = 20;

QString timeSuffix() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss"));
}

// "<base>-<time>", numbered when that is taken.
QString freeTimedName(const QString& base) {
  const QString timed = base + QLatin1Char('-') + timeSuffix();
  QString name = timed;
  for (int n = 2; QFile::exists(name); ++n) name = timed + QLatin1Char('-') + QString::number(n);
  return name;
}

// Renames `file` to "<named>.<reason>-<time>" (numbered when that is taken); returns the new name, or
// nothing when it stays where it was.
std::optional<QString> setAside(const QString& file, const QString& named, const QString& reason) {
  const QString aside = freeTimedName(named + QLatin1Char('.') + reason);
  if (QFile::rename(file, aside)) {
    std::fprintf(stderr, "%s set aside as %s\n", qPrintable(named), qPrintable(aside));
    return aside;
  }
  std::fprintf(stderr, "cannot set %s aside\n", qPrintable(file));
  return std::nullopt;
}

void rewrite(const QString& file, const QByteArray& bytes) {
  QSaveFile rewritten(file);
  if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(bytes) != bytes.size() || !rewritten.commit())
    std::fprintf(stderr, "cannot rewrite %s without its tokens\n", qPrintable(file));
}

}  // namespace

DevStore::DevStore(QString directory) : directory_(QDir::cleanPath(std::move(directory))) {
  if (!ensurePrivateDirectory(directory_)) return;
  try {
    open();
  } catch (const StoreError& error) {
    std::fprintf(stderr, "cannot keep the state in %s: %s\n", qPrintable(databaseFile()), error.what());
    writer_.reset();
  }
}

DevStore::~DevStore() = default;

QString DevStore::databaseFile() const {
  return directory_ + QLatin1String("/state.db");
}

void DevStore::open() {
  const QString file = databaseFile();
  const bool existed = QFile::exists(file);
  writer_ = std::make_unique<SqliteConnection>(file);
  // Its log and index files take the database file's permissions.
  if (!existed) QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // Committed transactions survive a crash of the process; only the machine going down may lose the last
  // ones, which a stand-in for development can afford rather than wait for the disk on every request.
  writer_->execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0");
  // What a change deletes or replaces is overwritten with zeros where it lay, so a key pair the owner
  // rotated or withdrew does not linger in the database's free space.
  writer_->execute("PRAGMA secure_delete = ON");
  writer_->execute(kLogSizeLimit);
  writer_->onCommit([this](int pages) { loggedPages_ = pages; });
  write([&](StoreTransaction& transaction) {
    qint64 version = 0;
    {
      Statement row = writer_->query("PRAGMA user_version");
      if (row.next()) version = row.integer(0);
    }
    if (version == 0) writer_->execute(kSchema);
    if (version == 1) writer_->execute(kFromVersion1);
    if (version == 1 || version == 2) writer_->execute(kFromVersion2);
    if (version >= 1 && version <= 3) writer_->execute(kFromVersion3);
    if (version >= 1 && version <= 4) writer_->execute(kFromVersion4);
    if (version >= 1 && version <= 5) writer_->execute(kFromVersion5);
    if (version >= 1 && version <= 6) writer_->execute(kFromVersion6);
    if (version >= 1 && version <= 7) writer_->execute(kFromVersion7);
    writer_->execute(kHeldAsStored);
    // A service ended while it took an announcement in: none of that announcement was ever seen.
    if (const int dropped = transaction.dropOpenAnnouncements())
      std::fprintf(stderr, "%d announcement(s) left unfinished at the last stop removed\n", dropped);
  });
  carryOverEarlierState();
  // After the earlier state is carried over: its parts are named once it is in.
  try {
    removeUnnamedParts();
  } catch (const StoreError& error) {
    std::fprintf(stderr, "cannot look for part files that no record names: %s\n", error.what());
  }
}

// Only the names this service gives a part's bytes (and those of the temporary file they are written to):
// a file of any other name there is none of its doing, and one of an earlier version may yet be named by a
// state it has not carried over.
void DevStore::removeUnnamedParts() {
  const QString root = directory_ + QLatin1String("/parts");
  if (!QFileInfo(root).isDir()) return;
  static const QRegularExpression kOwnName(QStringLiteral("^part-\\d+-[0-9a-f]{32}(\\.[A-Za-z0-9]{6})?$"));
  const StoreTransaction::NamedParts named = read([](StoreTransaction& t) { return t.namedParts(); });
  const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-kUnnamedPartAge.count());
  int removed = 0;
  qint64 bytes = 0;
  const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
  for (const QFileInfo& bucket : QDir(root).entryInfoList(folders)) {
    for (const QFileInfo& file : QDir(bucket.filePath()).entryInfoList(folders)) {
      const QString folder = bucket.fileName() + QLatin1Char('/') + file.fileName();
      const bool folderSettled = file.lastModified() < settled;
      for (const QFileInfo& part : QDir(file.filePath()).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (!kOwnName.match(part.fileName()).hasMatch() || part.lastModified() >= settled ||
            named.files.contains(folder + QLatin1Char('/') + part.fileName()))
          continue;
        const qint64 size = part.size();
        if (!QFile::remove(part.filePath())) {
          std::fprintf(stderr, "cannot remove %s, which no record names\n", qPrintable(part.filePath()));
          continue;
        }
        ++removed;
        bytes += size;
      }
      // The folder of a file withdrawn or never recorded, unless it is new: a service may be storing into it.
      if (folderSettled && !named.folders.contains(folder)) QDir().rmdir(file.filePath());
    }
  }
  if (removed)
    std::fprintf(stderr, "%d part file(s) that no record names removed (%lld bytes)\n", removed,
                 static_cast<long long>(bytes));
}

// The folder is shared by every build run on it, so a "state.json" may turn up at any start: the first
// one of this version, a start that ended before the file was set aside, or an earlier build run after
// the move (an older branch, a bisection), which began afresh and wrote what it did there. Each is
// carried over, keeping what the database holds, and set aside; one found again byte for byte was carried
// over already, and what changed since is not undone by reading it a second time.
//
// The file is taken out of the way before it is read: an earlier build still running on the folder
// replaces it after every change, and a version written between reading and setting aside would be set
// aside unread. One that a start took but did not set aside (it ended first) is taken up by the next.
void DevStore::carryOverEarlierState() {
  const QString earlierFile = directory_ + QLatin1String("/state.json");
  const QString takenPrefix = QStringLiteral("state.json.taking-in-");
  QStringList taken;
  for (const QString& name : QDir(directory_).entryList({takenPrefix + QLatin1Char('*')}, QDir::Files,
                                                        QDir::Name))
    taken.append(directory_ + QLatin1Char('/') + name);
  if (QFile::exists(earlierFile)) {
    const QString takenFile = freeTimedName(earlierFile + QStringLiteral(".taking-in"));
    if (QFile::rename(earlierFile, takenFile)) {
      taken.append(takenFile);
    } else {
      std::fprintf(stderr, "cannot take %s to carry it over: it stays for the next start\n",
                   qPrintable(earlierFile));
    }
  }
  for (const QString& file : taken) carryOver(file, earlierFile);
}

// Carries over the earlier state in `file`, which was found as `earlierFile`.
void DevStore::carryOver(const QString& file, const QString& earlierFile) {
  QFile json(file);
  const QByteArray bytes = json.open(QIODevice::ReadOnly) ? json.readAll() : QByteArray();
  json.close();
  const QJsonDocument document = QJsonDocument::fromJson(bytes);
  if (!document.isObject()) {
    std::fprintf(stderr, "%s cannot be read: nothing of it is carried over\n", qPrintable(earlierFile));
    setAside(file, earlierFile, QStringLiteral("unreadable"));
    return;
  }
  const QJsonObject state = document.object();
  // Tokens in clear do not wait in the copy kept aside either.
  const bool withClearTokens = state.contains(QStringLiteral("sessions"));
  const QByteArray hashed = withClearTokens ? QJsonDocument(withTokensHashed(state)).toJson() : QByteArray();

  bool carriedNow = false;
  QStringList left;
  try {
    write([&](StoreTransaction& transaction) {
      if (transaction.wasImported(crypto::sha256(bytes))) return;
      left = importJsonState(state, transaction);
      transaction.markImported(crypto::sha256(bytes));
      if (withClearTokens) transaction.markImported(crypto::sha256(hashed));
      carriedNow = true;
    });
  } catch (const StoreError& error) {
    if (withClearTokens) rewrite(file, hashed);
    const std::optional<QString> aside = setAside(file, earlierFile, QStringLiteral("not-imported"));
    std::fprintf(stderr,
                 "%s could not be carried over (%s): it is kept as %s, and the service starts without it\n",
                 qPrintable(earlierFile), error.what(), qPrintable(aside.value_or(file)));
    return;
  }
  if (carriedNow) {
    std::fprintf(stderr, "%s carried over into %s\n", qPrintable(earlierFile), qPrintable(databaseFile()));
  } else {
    std::fprintf(stderr, "%s was carried over at an earlier start\n", qPrintable(earlierFile));
  }
  if (!left.isEmpty()) {
    std::fprintf(stderr, "%s: left out, as the database holds otherwise:\n", qPrintable(earlierFile));
    for (qsizetype i = 0; i < std::min(left.size(), kEntriesNamed); ++i)
      std::fprintf(stderr, "  %s\n", qPrintable(left.at(i)));
    if (left.size() > kEntriesNamed)
      std::fprintf(stderr, "  and %lld more\n", static_cast<long long>(left.size() - kEntriesNamed));
  }
  if (withClearTokens) rewrite(file, hashed);
  setAside(file, earlierFile, QStringLiteral("migrated"));
}

void DevStore::checkpointWhenDue() noexcept {
  const int logged = loggedPages_;
  if (logged < kCheckpointPages) return;
  // One copies at a time; the others go on, and the log is copied over by the one under way.
  const std::unique_lock lock(checkpointMutex_, std::try_to_lock);
  if (!lock) return;
  try {
    // Copies all but what the readers under way may still need, while the writers go on.
    checkpointer().checkpoint();
    if (logged < kMostLogPages) {
      // The log started over by itself.
      failedTruncationAt_ = 0;
      return;
    }
    if (failedTruncationAt_ > 0 && logged < failedTruncationAt_ + kCheckpointPages) return;
    // A write made within a read of this thread: the readers' gate would wait for that read. The next
    // write of another thread empties the log.
    if (readerGate_.isInsideOnThisThread()) return;
    // Every read of this service under way ends, and those that come wait, so none holds the log; the
    // writes under way go on meanwhile. Then what is left is copied and the log emptied, the writers
    // queueing for their turn rather than polling the database.
    const ReaderGate::Closed readers(readerGate_);
    const std::lock_guard writers(writerMutex_);
    try {
      checkpointer_->truncatingCheckpoint();
    } catch (const StoreError& error) {
      failedTruncationAt_ = logged;
      std::fprintf(stderr,
                   "cannot empty the log of %s yet (%s): another process may be reading it; trying again "
                   "once the log has grown by %d pages\n",
                   qPrintable(databaseFile()), error.what(), kCheckpointPages);
      return;
    }
    loggedPages_ = 0;
    failedTruncationAt_ = 0;
  } catch (const StoreError& error) {
    std::fprintf(stderr, "cannot copy the log into %s: %s\n", qPrintable(databaseFile()), error.what());
  }
}

SqliteConnection& DevStore::checkpointer() {
  if (!checkpointer_) {
    checkpointer_ = std::make_unique<SqliteConnection>(databaseFile());
    checkpointer_->execute(kLogSizeLimit);
    checkpointer_->setBusyTimeout(kTruncationWait);
  }
  return *checkpointer_;
}

// The pages a transaction wrote over are still in the log's earlier frames, and in the database until the
// log is copied over them: a key pair the owner replaced or withdrew (perhaps because it leaked) would stay
// readable there. The whole log is copied and emptied before the request is answered. As for a log that
// has grown, this service's reads under way end first and those that come wait, however long a read takes
// (a share page of a large bucket), then the writers wait; only a reader in another process is waited for
// at most a while.
void DevStore::eraseOverwrittenKeys() noexcept {
  const std::lock_guard copying(checkpointMutex_);
  // A write made within a read of this thread: the gate would wait for that read. The log then keeps the
  // pair until the next write of a key pair, or the next emptying, copies it over.
  if (readerGate_.isInsideOnThisThread()) {
    std::fprintf(stderr, "cannot empty the log of %s within a read; the key pair a connector just replaced "
                         "or withdrew stays in the log until it is emptied\n",
                 qPrintable(databaseFile()));
    return;
  }
  const ReaderGate::Closed readers(readerGate_);
  const std::lock_guard writers(writerMutex_);
  try {
    SqliteConnection& connection = checkpointer();
    connection.setBusyTimeout(kErasingWait);
    const auto waitAsBefore = qScopeGuard([&] { connection.setBusyTimeout(kTruncationWait); });
    connection.truncatingCheckpoint();
    loggedPages_ = 0;
    failedTruncationAt_ = 0;
  } catch (const StoreError& error) {
    std::fprintf(stderr,
                 "cannot empty the log of %s yet (%s): another process may be reading it; the key pair a "
                 "connector just replaced or withdrew stays in the log until it is emptied\n",
                 qPrintable(databaseFile()), error.what());
  }
}

SqliteConnection& DevStore::usableWriter() {
  if (!writer_) throw StoreError("the state folder cannot be used");
  return *writer_;
}

QString DevStore::fileFolder(const QString& bucketID, const QString& fileID) const {
  return directory_ + QLatin1String("/parts/") + bucketID + QLatin1Char('/') + fileID;
}

QString DevStore::partFile(const QString& bucketID, const StoredFile& file, int partNumber) const {
  return fileFolder(bucketID, file.id) + QLatin1Char('/') + file.partFileName(partNumber);
}

QString DevStore::createSession(const QString& email) {
  const QString token = QStringLiteral("dev-session-") + QUuid::createUuid().toString(QUuid::Id128);
  write([&](StoreTransaction& transaction) {
    transaction.addAccount(email);
    transaction.addSession(tokenHash(token), email);
  });
  return token;
}

std::optional<QString> DevStore::sessionEmail(const QString& token) const {
  return read([&](StoreTransaction& transaction) { return transaction.sessionEmail(tokenHash(token)); });
}

void DevStore::endSession(const QString& token) {
  write([&](StoreTransaction& transaction) { transaction.removeSession(tokenHash(token)); });
}

QString DevStore::tokenHash(const QString& token) {
  return QString::fromLatin1(crypto::sha256(token.toUtf8()).toHex());
}

QString DevStore::newIdentifier(const QString& kind) {
  // The time first, so the identifiers of one announcement sort together and its files go into a few pages
  // at the end of the index instead of one page each; then 80 random bits.
  const QByteArray time = QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 16).rightJustified(12, '0');
  quint32 random[3];
  QRandomGenerator::system()->fillRange(random);
  const QByteArray bits = QByteArray(reinterpret_cast<const char*>(random), sizeof(random)).toHex().left(20);
  return kind + QLatin1Char('-') + QString::fromLatin1(time + bits);
}

// ---- readers --------------------------------------------------------------------------------------------

DevStore::BorrowedReader::BorrowedReader(const DevStore& store) : store_(store) {
  if (!store_.writer_) throw StoreError("the state folder cannot be used");
  {
    const std::lock_guard lock(store_.readersMutex_);
    if (!store_.idleReaders_.empty()) {
      connection_ = std::move(store_.idleReaders_.back());
      store_.idleReaders_.pop_back();
    }
  }
  if (!connection_) connection_ = std::make_unique<SqliteConnection>(store_.databaseFile());
}

DevStore::BorrowedReader::~BorrowedReader() {
  const std::lock_guard lock(store_.readersMutex_);
  store_.idleReaders_.push_back(std::move(connection_));
}

}  // namespace pm::dev
