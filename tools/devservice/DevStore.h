#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "ReaderGate.h"
#include "SqliteConnection.h"
#include "StoreTransaction.h"
#include "StoredRecords.h"
#include "TurnLock.h"

namespace pm::dev {

// Everything the development service keeps, in one SQLite database "state.db" under its state folder
// (private to the user: it holds the access keys of connectors and of the boxes over them, and the hashes of
// session tokens), with the stored parts beside it under "parts/<bucket>/<file>/", each upload of a part in a
// file of its own. Sign-in codes live only in memory: a restart asks for a new one. What a change deletes is
// overwritten where it lay, and a change that replaced or removed a key pair returns only once the log no
// longer holds the pair either.
//
// Every change is a transaction, committed before the request is answered, in write-ahead logging: a
// service that is killed loses at most the requests it was serving, and the file opens whole at the next
// start. Writers take turns on one connection, so a writer waits for every transaction before it: each
// holds the lock only for its reads and inserts, never while a request is read, planned or answered, nor
// while bytes go to disk or the log is copied into the database. Readers each have a connection of their own
// and see the last committed state without waiting for a writer. The log stays bounded however readers
// and writers overlap, and however long a read takes (the share page of a large bucket): once readers have
// kept it from starting over for a few thousand pages, new reads wait a moment while those under way end,
// then the writers wait while the log is emptied. Other processes (the tests) may open the same folder while
// the service runs; a reader of theirs is waited for only a moment, and the log is emptied once it has
// ended.
class DevStore {
 public:
  // Opens "state.db" in `directory` (made private when missing), making it on first use. A "state.json"
  // that an earlier version kept is carried over at whichever start finds it, keeping what the database
  // holds (what is left out for that is named in the log), and set aside as "state.json.migrated-<time>";
  // one that cannot be read is set aside as "state.json.unreadable-<time>", one whose carrying over fails
  // as "state.json.not-imported-<time>", and the store opens without it.
  explicit DevStore(QString directory);
  ~DevStore();
  DevStore(const DevStore&) = delete;
  DevStore& operator=(const DevStore&) = delete;

  // A part's bytes go to a file of their own before a transaction records them. A file of that kind that no
  // record names and that is older than this (longer than any part takes from its last byte written to its
  // record) was left by a service that ended in between, or by a part stored again: a store that opens
  // removes it. A younger one may be about to be recorded by another service on the same folder.
  static constexpr std::chrono::seconds kUnnamedPartAge{60 * 60};

  // False when the state folder or its database could not be made or opened: nothing could be kept.
  bool isUsable() const { return writer_ != nullptr; }

  const QString& directory() const { return directory_; }
  QString fileFolder(const QString& bucketID, const QString& fileID) const;
  // Where the part of `file` that the store holds is kept.
  QString partFile(const QString& bucketID, const StoredFile& file, int partNumber) const;

  // Runs `work` in one write transaction and commits it when `work` returns. An exception (a StoreError
  // from the database, say) rolls everything back and goes on to the caller. A transaction that replaced or
  // removed a key pair returns once the log no longer holds it either (eraseOverwrittenKeys).
  template <typename Work>
  auto write(Work&& work) {
    // Ends after the lock is given back: the next writer need not wait for the log to be copied over.
    CheckpointWhenDue checkpoint{*this};
    const std::lock_guard lock(writerMutex_);
    // A read within the write does not wait for the log to be emptied, which waits for this write.
    const ReaderGate::Passing passing(readerGate_);
    StoreTransaction transaction(usableWriter(), StoreTransaction::Kind::write);
    if constexpr (std::is_void_v<std::invoke_result_t<Work, StoreTransaction&>>) {
      work(transaction);
      transaction.commit();
      checkpoint.overwroteKeys = transaction.overwroteKeys();
    } else {
      auto result = work(transaction);
      transaction.commit();
      checkpoint.overwroteKeys = transaction.overwroteKeys();
      return result;
    }
  }

  // Runs `work` on one consistent moment of the store, changing nothing.
  template <typename Work>
  auto read(Work&& work) const {
    const ReaderGate::Reading reading(readerGate_);
    BorrowedReader reader(*this);
    StoreTransaction transaction(reader.connection(), StoreTransaction::Kind::read);
    return work(transaction);
  }

  // A new session's token, handed out once: only its hash is kept, so the database opens no account.
  QString createSession(const QString& email);
  std::optional<QString> sessionEmail(const QString& token) const;
  void endSession(const QString& token);

  static QString tokenHash(const QString& token);
  // A fresh identifier of `kind` ("bucket", "file", "box"): the time it was made, so the identifiers of one
  // announcement sort together, then 80 random bits, so links cannot be guessed.
  static QString newIdentifier(const QString& kind);

 private:
  struct CheckpointWhenDue {
    DevStore& store;
    bool overwroteKeys = false;
    ~CheckpointWhenDue() {
      if (overwroteKeys) store.eraseOverwrittenKeys();
      store.checkpointWhenDue();
    }
  };
  class BorrowedReader {
   public:
    explicit BorrowedReader(const DevStore& store);
    ~BorrowedReader();
    BorrowedReader(const BorrowedReader&) = delete;
    BorrowedReader& operator=(const BorrowedReader&) = delete;
    SqliteConnection& connection() { return *connection_; }

   private:
    const DevStore& store_;
    std::unique_ptr<SqliteConnection> connection_;
  };

  void open();
  void checkpointWhenDue() noexcept;
  void eraseOverwrittenKeys() noexcept;
  SqliteConnection& checkpointer();
  void removeUnnamedParts();
  void carryOverEarlierState();
  void carryOver(const QString& file, const QString& earlierFile);
  SqliteConnection& usableWriter();
  QString databaseFile() const;

  QString directory_;
  std::unique_ptr<SqliteConnection> writer_;
  TurnLock writerMutex_;
  std::atomic<int> loggedPages_ = 0;
  std::mutex checkpointMutex_;
  // Under checkpointMutex_: how many pages the log held when emptying it last failed, 0 when it has not
  // failed since it was emptied.
  int failedTruncationAt_ = 0;
  std::unique_ptr<SqliteConnection> checkpointer_;
  // Passed by every read of this store, closed while the log is emptied.
  mutable ReaderGate readerGate_;
  mutable std::mutex readersMutex_;
  mutable std::vector<std::unique_ptr<SqliteConnection>> idleReaders_;
};

}  // namespace pm::dev
