#pragma once

#include <QSet>
#include <QUrl>

#include <mutex>
#include <optional>

#include "Router.h"
#include "StoredRecords.h"
#include "platform/Clock.h"

namespace pm::dev {

class DevStore;
class StoreTransaction;

// The bucket side of the service: opens a bucket under the key the agent sends, plans announced files
// (one upload URL, or one URL per part when the sealed file is larger than the part size), stores what the
// upload URLs receive as part files and answers each with an "ETag", takes the confirmation of multi-part
// files, withdraws files, and seals a bucket into a share link to the service's own share page. The upload
// URLs lie outside the signed-in routes, as presigned URLs would.
//
// A file is planned in at most kMostPartsPerFile parts, so the largest sealed size taken is that many part
// sizes (larger ones are refused as "INVALID_SIZE", like those too small to be a sealed file), and the files
// of one announcement in at most kMostPartsPerAnnouncement parts in all (more are refused with 400
// "TOO_MANY_PARTS"): the plan of an announcement stays a few megabytes however large a size is declared.
class BucketRoutes {
 public:
  static constexpr qint64 kDefaultPartSize = 8 * 1024 * 1024;
  static constexpr qint64 kMostPartsPerFile = 10'000;
  static constexpr qint64 kMostPartsPerAnnouncement = 100'000;
  // A larger announcement goes in over several write transactions, so the requests of other buckets wait
  // for one step of it at most, not for all of it; its files are seen together once the last step is in.
  static constexpr int kDefaultFilesPerStep = 100;

  // `clock` tells when buckets are opened and sealed; it outlives the routes.
  BucketRoutes(DevStore& store, const Clock& clock, QUrl baseUrl, qint64 partSize = kDefaultPartSize,
               int filesPerStep = kDefaultFilesPerStep);
  void install(Router& router);

  QUrl shareUrl(const QString& bucketID) const;

 private:
  Reply create(const Request& request);
  Reply announce(const Request& request);
  Reply store(const Request& request);
  Reply confirm(const Request& request);
  Reply withdraw(const Request& request);
  Reply seal(const Request& request);

  // The bucket the request names, when the session owns it.
  static std::optional<StoredBucket> ownBucket(StoreTransaction& transaction, const Request& request);
  // Why files cannot be announced in the request's bucket, if they cannot.
  static std::optional<Reply> announcementRefusal(StoreTransaction& transaction, const Request& request);
  QJsonObject plan(const QString& bucketID, const StoredFile& file) const;
  QString uploadUrl(const QString& bucketID, const StoredFile& file, int partNumber) const;
  qint64 expectedPartSize(const StoredFile& file, int partNumber) const;
  qint64 largestFile() const;
  // Removes what an announcement that did not finish took in. One that cannot be removed now (the database
  // busy past its wait) is tried again before the next announcement: its files hold their paths, and this
  // service, which still runs, is the only one that removes them.
  void dropAnnouncement(const QString& announcementID) noexcept;
  void dropUnfinishedAnnouncements() noexcept;

  DevStore& store_;
  const Clock& clock_;
  QUrl baseUrl_;
  qint64 partSize_;
  std::size_t filesPerStep_;
  std::mutex unfinishedMutex_;
  QSet<QString> unfinished_;
};

}  // namespace pm::dev
