/*
 * Wraps the SQLite C API for the store. SqliteConnection opens the file, prepares each distinct
 * SQL text once, and keeps that statement until the connection is destroyed. It hands out
 * Statement objects, and each one binds, steps and reads one use of a cached statement, then
 * resets it when it goes. Every SQLite error becomes a StoreError that carries SQLite's message.
 * The connection also exposes the write-ahead-log commit hook and two kinds of checkpoint.
 */
#include "SqliteConnection.h"

#include <QFile>

#include <sqlite3.h>

namespace pm::dev {

namespace {

// A writer that meets the file locked by another process (a test reading it, a second service on the same
// folder) waits this long before it gives up.
constexpr int kBusyTimeoutMs = 10'000;

// A null handle means SQLite could not allocate one, so there is no message to ask for.
[[noreturn]] void fail(sqlite3* database, const char* doing) {
  throw StoreError(std::string(doing) + ": " + (database ? sqlite3_errmsg(database) : "out of memory"));
}

}  // namespace

Statement::Statement(sqlite3* database, sqlite3_stmt* statement)
    : database_(database), statement_(statement) {}

// Only the moved-to object keeps the statement, so the statement is reset once.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}

// The statement belongs to the connection's cache and is finalized only there. Resetting it and
// clearing its bindings here lets the next query() start from the first row, with every unbound
// parameter NULL.
Statement::~Statement() {
  if (!statement_) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void Statement::bind(int index, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 goes away when this
  // returns.
  if (sqlite3_bind_text(statement_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(database_, "bind");
}

void Statement::bind(int index, const QByteArray& value) {
  if (sqlite3_bind_blob(statement_, index, value.constData(), int(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    fail(database_, "bind");
}

void Statement::bind(int index, qint64 value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) fail(database_, "bind");
}

void Statement::bind(int index, const std::optional<qint64>& value) {
  // An empty optional binds NULL.
  if (value) return bind(index, *value);
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail(database_, "bind");
}

bool Statement::next() {
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  // Any other status throws, such as a busy time-out or a constraint violation; fail() never
  // returns.
  fail(database_, "step");
}

void Statement::run() {
  while (next()) {
  }
}

QString Statement::text(int column) const {
  // The byte count is asked for after the text, so it counts the UTF-8 form. A NULL column gives
  // an empty string.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return QString::fromUtf8(data, sqlite3_column_bytes(statement_, column));
}

QByteArray Statement::blob(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  // A NULL column gives a null pointer and zero bytes, so the result is an empty array.
  return QByteArray(data, sqlite3_column_bytes(statement_, column));
}

qint64 Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

SqliteConnection::SqliteConnection(const QString& file) {
  // Each connection serves one thread at a time, so SQLite's own locking of it is not needed.
  const int status =
      sqlite3_open_v2(QFile::encodeName(file).constData(), &database_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (status != SQLITE_OK) {
    // SQLite can hand back a handle even when opening failed. It is closed here because the
    // destructor does not run after a constructor throws.
    const std::string reason = database_ ? sqlite3_errmsg(database_) : "out of memory";
    sqlite3_close(database_);
    throw StoreError("cannot open " + QFile::encodeName(file).toStdString() + ": " + reason);
  }
  sqlite3_busy_timeout(database_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(database_, 1);
}

SqliteConnection::~SqliteConnection() {
  // Statements still prepared when the handle closes would keep sqlite3_close from closing it, so
  // they are finalized first.
  for (const auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
  sqlite3_close(database_);
}

void SqliteConnection::execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) == SQLITE_OK) return;
  // The message from sqlite3_exec is preferred when there is one, and it belongs to SQLite's
  // allocator.
  const std::string reason = message ? message : sqlite3_errmsg(database_);
  sqlite3_free(message);
  throw StoreError(reason);
}

Statement SqliteConnection::prepare(const char* sql) {
  // The cache key is the SQL text, so a query written the same way in several places shares one
  // prepared statement. The persistent flag marks that statement as long-lived.
  auto found = prepared_.find(sql);
  if (found == prepared_.end()) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(database_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
      fail(database_, "prepare");
    found = prepared_.emplace(sql, statement).first;
  }
  return Statement(database_, found->second);
}

void SqliteConnection::setBusyTimeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(database_, int(timeout.count()));
}

qint64 SqliteConnection::changes() const {
  return sqlite3_changes64(database_);
}

void SqliteConnection::onCommit(std::function<void(int pages)> committed) {
  // The connection passes itself as the hook's context, so it must stay at one address for as long
  // as the hook is set.
  committed_ = std::move(committed);
  sqlite3_wal_hook(
      database_,
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<SqliteConnection*>(self)->committed_(pages);
        return SQLITE_OK;
      },
      this);
}

void SqliteConnection::checkpoint() {
  checkpoint(SQLITE_CHECKPOINT_PASSIVE);
}

void SqliteConnection::truncatingCheckpoint() {
  checkpoint(SQLITE_CHECKPOINT_TRUNCATE);
}

void SqliteConnection::checkpoint(int mode) {
  // logged stays -1 when SQLite counts no log, which the retry below tests for.
  int logged = -1;
  const auto copy = [&] { return sqlite3_wal_checkpoint_v2(database_, nullptr, mode, &logged, nullptr); };
  int status = copy();
  // A connection learns that the database keeps a log only once it has read from it: until then the copy
  // does nothing at all and says so only by counting -1 pages, while the log grows without end.
  if (status == SQLITE_OK && logged < 0) {
    execute("SELECT count(*) FROM sqlite_master");
    status = copy();
  }
  if (status != SQLITE_OK) fail(database_, "checkpoint");
  // A second -1, after a read, means the database is not in write-ahead-log mode.
  if (logged < 0) throw StoreError("checkpoint: the database keeps no log");
}

}  // namespace pm::dev
