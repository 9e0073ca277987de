#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

#include "platform/Paths.h"

namespace pm {

class Clock;
class SharedDefaults;

// The formats and files through which other programs of the group hand files to the agent: batches in
// the container's Inbox folder, the wake marker beside it, and the open bucket published in the suite.
//
// How a sender leaves a batch: it writes the JSON under another name that does not end in ".json" (for
// example "<ID>.json.part" in the Inbox folder), closes the file, and renames it to "<ID>.json", its
// batch's id in upper-case text. The rename makes the whole batch appear at once, so the agent never meets
// half of one. A batch written in place under its final name is taken too, once its writer closes it,
// but a drain that runs between the creation and the last write finds it incomplete and skips it.
class SharedInbox {
 public:
  // One batch as a sender left it: {"id": UUID, "uploaderID": UUID (optional), "paths": [text],
  // "uploaderChosen": true (optional)}.
  struct Batch {
    QUuid id;
    std::optional<QUuid> uploaderID;  // none lets the drain choose the connection
    QStringList paths;
    // The file the batch was read from; empty for a batch that did not come from the inbox.
    QString file;
    // The user named the connection: the files go to it or nowhere, never to another connection. A batch
    // without the key (every earlier sender's) leaves the drain free to choose another one.
    bool uploaderChosen = false;

    // The absolute paths as file URLs, in order. A relative path would resolve against whatever the
    // agent's working directory happens to be, so it is left out (logged).
    QList<QUrl> urls() const;

    QByteArray toJson() const;
    // Nothing unless "id" is UUID text and "paths" an array of texts; "uploaderID" may be absent or null.
    // "uploaderChosen" counts only as the Boolean true, and only with an "uploaderID".
    static std::optional<Batch> fromJson(const QByteArray& json);
  };

  // The bucket the agent has open, for senders to show: {"uploaderID", "displayName", "startedAt",
  // "agent"}.
  struct OpenBucket {
    QUuid uploaderID;
    QString displayName;
    QDateTime startedAt;  // stored as seconds since 2001-01-01 with a fraction
    // The process mark (ProcessMark) of the agent that published it, which tells a sender whether the
    // entry is the running agent's or one a crashed agent left; empty in an entry of an earlier build.
    QString agent{};

    bool operator==(const OpenBucket&) const = default;

    // Nothing when `startedAt` is not a valid date.
    std::optional<QByteArray> toJson() const;
    // "uploaderID", "displayName" and "startedAt" required; "agent" read when it is text.
    static std::optional<OpenBucket> fromJson(const QByteArray& json);
  };

  static constexpr std::chrono::milliseconds kWakeFreshness{10'000};
  // How long the reason of a batch given back waits for its sender before a drain deletes it.
  static constexpr std::chrono::hours kRefusalNoteLifetime{1};
  // Batches are lists of paths; a file larger than this is no batch and is not read.
  static constexpr qint64 kMaximumBatchSize = qint64(16) << 20;

  SharedInbox(Paths paths, SharedDefaults& defaults, const Clock& clock,
              std::chrono::milliseconds wakeFreshness = kWakeFreshness);

  // The Inbox folder, created when missing. The container and the folder are made private to the user
  // (0700): a batch names local files to upload, so nobody else may leave one. Nothing (logged) when
  // the folder cannot be created or made private; there is no inbox then.
  std::optional<QString> inboxFolder() const;

  // The batches waiting in `folder`, in the order they were left (by when each file was written, then by
  // name), as loadBatches reads them but without its side effects: nothing is removed or remembered.
  static QList<Batch> waitingIn(const QString& folder);

  // Every "*.json" file of the inbox that decodes as a batch, in the order they were left; deletes the
  // reasons of batches given back that are older than kRefusalNoteLifetime. Only a regular
  // file (or a link to one) of at most kMaximumBatchSize bytes is read. Files stay where they are; a file
  // that cannot be read or decoded is skipped and met again on the next call. A batch whose id this inbox
  // removed before (a sender that wrote it again) is not returned a second time: its file is deleted.
  QList<Batch> loadBatches();

  // Deletes the file the batch was read from (for a batch not read from the inbox, the file named after
  // its id) and remembers the batch as taken. Reads true only when this call deleted it: a file already
  // gone was taken back by its sender, who then says nothing was sent; one that stays (logged) would be
  // handed over again on the next drain.
  bool removeBatch(const Batch& batch);

  // Gives a batch back instead of handing it over: leaves "<ID>.refused" beside it, holding `why`, then
  // deletes the batch as removeBatch does. The sender waiting for the batch learns from it that nothing
  // was sent, and why. False (and no note left) when the batch was not deleted here, or stays because the
  // note could not be left.
  bool refuseBatch(const Batch& batch, const QString& why);

  // For a sender whose batch is gone from `folder`: why the agent gave it back, read and deleted; nothing
  // when it was handed over.
  static std::optional<QString> takeRefusal(const QString& folder, const QUuid& batchID);

  // Stores the entry under "openBucket", marked as this process's unless it names its agent, or removes the
  // key for none or an entry that cannot be encoded.
  void publish(const std::optional<OpenBucket>& openBucket) const;

  // True when the wake marker exists and was modified less than `wakeFreshness` ago (a date in the future
  // counts as fresh). A marker that is there is deleted, fresh or stale.
  bool consumeUploadWake() const;

 private:
  Paths paths_;
  SharedDefaults& defaults_;
  const Clock& clock_;
  std::chrono::milliseconds wakeFreshness_;
  // The batches handed over in this run.
  QSet<QUuid> taken_;
};

}  // namespace pm
