#include "BucketRoutes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <variant>
#include <vector>

#include "DevStore.h"

namespace pm::dev {

namespace {

constexpr qint64 kSmallestSealedFile = 36;  // header and one empty record

Reply notFound() {
  return Reply::error(404, QStringLiteral("NOT_FOUND"));
}

Reply sealedBucket() {
  return Reply::error(409, QStringLiteral("BUCKET_SEALED"), QStringLiteral("This bucket is sealed."));
}

// A path the service would store: relative, no empty, "." or ".." component.
bool isAcceptablePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return false;
  const QStringList components = path.split(QLatin1Char('/'));
  return std::none_of(components.cbegin(), components.cend(), [](const QString& component) {
    return component.isEmpty() || component == QLatin1String(".") || component == QLatin1String("..");
  });
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

BucketRoutes::BucketRoutes(DevStore& store, const Clock& clock, QUrl baseUrl, qint64 partSize,
                           int filesPerStep)
    : store_(store),
      clock_(clock),
      baseUrl_(std::move(baseUrl)),
      partSize_(partSize),
      filesPerStep_(std::size_t(std::max(filesPerStep, 1))) {}

void BucketRoutes::install(Router& router) {
  using Access = Router::Access;
  const auto add = [&](const QByteArray& method, const QString& pattern, Access access,
                       Reply (BucketRoutes::*handler)(const Request&)) {
    router.route(method, pattern, access,
                 [this, handler](const Request& request) { return (this->*handler)(request); });
  };
  add("POST", QStringLiteral("/api/buckets"), Access::signedIn, &BucketRoutes::create);
  add("POST", QStringLiteral("/api/buckets/([^/]+)/files"), Access::signedIn, &BucketRoutes::announce);
  add("POST", QStringLiteral("/api/buckets/([^/]+)/files/([^/]+)"), Access::signedIn, &BucketRoutes::confirm);
  add("DELETE", QStringLiteral("/api/buckets/([^/]+)/files/([^/]+)"), Access::signedIn,
      &BucketRoutes::withdraw);
  add("POST", QStringLiteral("/api/buckets/([^/]+)/seal"), Access::signedIn, &BucketRoutes::seal);
  add("PUT", QStringLiteral("/api/uploads/([^/]+)/([^/]+)/(\\d+)"), Access::open, &BucketRoutes::store);
}

QUrl BucketRoutes::shareUrl(const QString& bucketID) const {
  QUrl url = baseUrl_;
  url.setPath(QStringLiteral("/s/") + bucketID);
  return url;
}

QString BucketRoutes::uploadUrl(const QString& bucketID, const StoredFile& file, int partNumber) const {
  QUrl url = baseUrl_;
  url.setPath(QStringLiteral("/api/uploads/%1/%2/%3").arg(bucketID, file.id).arg(partNumber));
  return url.toString();
}

qint64 BucketRoutes::largestFile() const {
  return partSize_ > std::numeric_limits<qint64>::max() / kMostPartsPerFile
             ? std::numeric_limits<qint64>::max()
             : partSize_ * kMostPartsPerFile;
}

qint64 BucketRoutes::expectedPartSize(const StoredFile& file, int partNumber) const {
  if (!file.partSize) return file.size;
  return partNumber < file.partCount ? *file.partSize : file.size - (file.partCount - 1) * *file.partSize;
}

std::optional<StoredBucket> BucketRoutes::ownBucket(StoreTransaction& transaction, const Request& request) {
  std::optional<StoredBucket> bucket = transaction.bucket(request.captures.value(0));
  if (!bucket || bucket->owner != request.email) return std::nullopt;
  return bucket;
}

Reply BucketRoutes::create(const Request& request) {
  const QJsonValue key = request.json().value(QStringLiteral("key"));
  const auto decoded =
      QByteArray::fromBase64Encoding(key.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!key.isString() || !decoded || decoded.decoded.size() != 32)
    return Reply::error(400, QStringLiteral("INVALID_KEY"),
                        QStringLiteral("The bucket key must be 32 bytes in Base64."));
  StoredBucket bucket;
  bucket.id = DevStore::newIdentifier(QStringLiteral("bucket"));
  bucket.owner = *request.email;
  bucket.key = decoded.decoded;
  bucket.created = clock_.now();
  store_.write([&](StoreTransaction& transaction) { transaction.addBucket(bucket); });
  return Reply::json(QJsonObject{{QStringLiteral("id"), bucket.id}});
}

QJsonObject BucketRoutes::plan(const QString& bucketID, const StoredFile& file) const {
  QJsonObject entry{{QStringLiteral("id"), file.id}, {QStringLiteral("path"), file.path}};
  if (!file.partSize) {
    entry.insert(QStringLiteral("url"), uploadUrl(bucketID, file, 1));
    entry.insert(QStringLiteral("method"), QStringLiteral("PUT"));
    entry.insert(QStringLiteral("headers"),
                 QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream")}});
    return entry;
  }
  QJsonArray parts;
  for (int number = 1; number <= file.partCount; ++number) {
    parts.append(QJsonObject{{QStringLiteral("partNumber"), number},
                             {QStringLiteral("url"), uploadUrl(bucketID, file, number)}});
  }
  entry.insert(QStringLiteral("partSize"), *file.partSize);
  entry.insert(QStringLiteral("parts"), parts);
  return entry;
}

std::optional<Reply> BucketRoutes::announcementRefusal(StoreTransaction& transaction,
                                                       const Request& request) {
  const std::optional<StoredBucket> bucket = ownBucket(transaction, request);
  if (!bucket) return notFound();
  if (bucket->sealed) return sealedBucket();
  return std::nullopt;
}

Reply BucketRoutes::announce(const Request& request) {
  dropUnfinishedAnnouncements();
  if (std::optional<Reply> refused = store_.read(
          [&](StoreTransaction& transaction) { return announcementRefusal(transaction, request); }))
    return *refused;
  const QJsonValue requested = request.json().value(QStringLiteral("files"));
  if (!requested.isArray())
    return Reply::error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("Expected {\"files\": [...]}."));

  // Read, checked and planned before any transaction: the writer lock, which every bucket's requests take
  // in turn, is held only while the paths are checked and the files inserted, a step at a time.
  const QString bucketID = request.captures.value(0);
  struct Candidate {
    StoredFile file;
    QJsonObject plan;
  };
  std::vector<Candidate> candidates;
  QSet<QString> paths;
  // Listed as they come and made into the answer once, sorted: a JSON object keeps its keys sorted, and
  // inserting one moves every key after it, which for many paths in descending order took minutes.
  std::vector<std::pair<QString, QString>> rejected;
  qint64 parts = 0;
  for (const QJsonValue& value : requested.toArray()) {
    const QJsonObject wanted = value.toObject();
    const QString path = wanted.value(QStringLiteral("path")).toString();
    const qint64 size = wanted.value(QStringLiteral("size")).toInteger(-1);
    if (!isAcceptablePath(path) || paths.contains(path)) {
      rejected.emplace_back(path, QStringLiteral("INVALID_PATH"));
      continue;
    }
    if (size < kSmallestSealedFile || size > largestFile()) {
      rejected.emplace_back(path, QStringLiteral("INVALID_SIZE"));
      continue;
    }
    paths.insert(path);
    StoredFile file;
    file.id = DevStore::newIdentifier(QStringLiteral("file"));
    file.path = path;
    file.size = size;
    file.contentType = wanted.value(QStringLiteral("contentType")).toString();
    if (size > partSize_) {
      file.partSize = partSize_;
      // At most kMostPartsPerFile, as the size is at most the largest file.
      file.partCount = int((size - 1) / partSize_ + 1);
    }
    parts += file.partCount;
    if (parts > kMostPartsPerAnnouncement)
      return Reply::error(400, QStringLiteral("TOO_MANY_PARTS"),
                          QStringLiteral("The files of one announcement may take at most %1 parts; announce "
                                         "fewer at a time.")
                              .arg(kMostPartsPerAnnouncement));
    candidates.push_back(Candidate{file, plan(bucketID, file)});
  }

  // Each step checks again that the bucket takes files and which paths are free: the files of another
  // announcement still under way hold theirs, so no path is taken twice.
  std::vector<bool> taken(candidates.size(), false);
  const auto addFiles = [&](StoreTransaction& transaction, std::size_t from, std::size_t to,
                            const std::optional<QString>& announcement) {
    std::optional<Reply> late = announcementRefusal(transaction, request);
    if (late) return late;
    for (std::size_t i = from; i < to; ++i) {
      taken[i] = transaction.hasLivePath(bucketID, candidates[i].file.path);
      if (!taken[i]) transaction.addFile(bucketID, candidates[i].file, announcement);
    }
    return late;
  };
  if (candidates.size() <= filesPerStep_) {
    if (std::optional<Reply> refused = store_.write(
            [&](StoreTransaction& transaction) { return addFiles(transaction, 0, candidates.size(), {}); }))
      return *refused;
  } else {
    const QString announcement = StoreTransaction::ownAnnouncementIdentifier();
    std::optional<Reply> refused;
    try {
      for (std::size_t from = 0; !refused && from < candidates.size(); from += filesPerStep_) {
        refused = store_.write([&](StoreTransaction& transaction) {
          if (from == 0)
            transaction.openAnnouncement(bucketID, announcement);
          else
            transaction.expectOpenAnnouncement(announcement);
          return addFiles(transaction, from, std::min(candidates.size(), from + filesPerStep_), announcement);
        });
      }
      // Sealed meanwhile: the seal counted none of these files, so none may turn up in the sealed bucket.
      if (!refused)
        refused = store_.write([&](StoreTransaction& transaction) {
          transaction.expectOpenAnnouncement(announcement);
          std::optional<Reply> late = announcementRefusal(transaction, request);
          if (!late) transaction.closeAnnouncement(announcement);
          return late;
        });
    } catch (...) {
      dropAnnouncement(announcement);
      throw;
    }
    if (refused) {
      dropAnnouncement(announcement);
      return *refused;
    }
  }

  QJsonArray planned;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (taken[i])
      rejected.emplace_back(candidates[i].file.path, QStringLiteral("INVALID_PATH"));
    else
      planned.append(candidates[i].plan);
  }
  QJsonObject answer{{QStringLiteral("files"), planned}};
  if (!rejected.empty()) {
    // In ascending order each key goes in at the end; of a path refused twice, the later reason stands.
    std::stable_sort(rejected.begin(), rejected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QJsonObject reasons;
    for (std::size_t i = 0; i < rejected.size(); ++i)
      if (i + 1 == rejected.size() || rejected[i + 1].first != rejected[i].first)
        reasons.insert(rejected[i].first, rejected[i].second);
    answer.insert(QStringLiteral("rejected"), reasons);
  }
  return Reply::json(answer);
}

void BucketRoutes::dropAnnouncement(const QString& announcementID) noexcept {
  {
    const std::lock_guard lock(unfinishedMutex_);
    unfinished_.insert(announcementID);
  }
  dropUnfinishedAnnouncements();
}

void BucketRoutes::dropUnfinishedAnnouncements() noexcept {
  QSet<QString> unfinished;
  {
    const std::lock_guard lock(unfinishedMutex_);
    unfinished = unfinished_;
  }
  for (const QString& announcementID : std::as_const(unfinished)) {
    try {
      store_.write([&](StoreTransaction& transaction) { transaction.dropAnnouncement(announcementID); });
      const std::lock_guard lock(unfinishedMutex_);
      unfinished_.remove(announcementID);
    } catch (const StoreError& error) {
      std::fprintf(stderr, "cannot remove the unfinished announcement %s yet: %s\n",
                   qPrintable(announcementID), error.what());
    }
  }
}

Reply BucketRoutes::store(const Request& request) {
  const QString bucketID = request.captures.value(0);
  const QString fileID = request.captures.value(1);
  const int number = request.captures.value(2).toInt();
  // Whether the part is wanted is read first, the bytes written outside any transaction (they may take a
  // while), and the part recorded only if the file is still open for them.
  const auto refusal = [&](StoreTransaction& transaction) -> std::optional<Reply> {
    const std::optional<StoredBucket> bucket = transaction.bucket(bucketID);
    const std::optional<StoredFile> file =
        bucket && !bucket->sealed ? transaction.file(bucketID, fileID) : std::nullopt;
    if (!file || file->withdrawn) return notFound();
    if (number < 1 || number > file->partCount) return Reply::error(400, QStringLiteral("INVALID_PART"));
    const qint64 expected = expectedPartSize(*file, number);
    if (request.body.size() != expected)
      return Reply::error(400, QStringLiteral("INVALID_PART_SIZE"),
                          QStringLiteral("Part %1 should hold %2 bytes.").arg(number).arg(expected));
    return std::nullopt;
  };
  if (std::optional<Reply> refused = store_.read(refusal)) return *refused;
  // The bytes go to a file of their own, which the record names once it is switched to it: two uploads of
  // one part at once (a client that retries after its time-out) never leave the record describing bytes
  // that the other one wrote over.
  const QString folder = store_.fileFolder(bucketID, fileID);
  const QString ownName =
      QStringLiteral("part-%1-%2").arg(number).arg(QUuid::createUuid().toString(QUuid::Id128));
  const QString ownFile = folder + QLatin1Char('/') + ownName;
  // Refused since the bytes were written: they belong to nothing, and a folder made again for them alone
  // (its file withdrawn meanwhile, the folder removed) goes with them.
  const auto refusedSince = [&](Reply refused) {
    QFile::remove(ownFile);
    QDir().rmdir(folder);
    return refused;
  };
  if (!writeFile(ownFile, request.body)) {
    // A file withdrawn while its bytes were written loses them with its folder: the answer is that it is
    // gone, not that storing failed.
    if (std::optional<Reply> refused = store_.read(refusal)) return refusedSince(*refused);
    QFile::remove(ownFile);
    return Reply::error(507, QStringLiteral("STORAGE_FAILED"),
                        QStringLiteral("The part could not be stored."));
  }
  const QString etag =
      QLatin1Char('"') +
      QString::fromLatin1(QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex()) +
      QLatin1Char('"');
  std::optional<Reply> refused;
  std::optional<QString> replaced;
  try {
    store_.write([&](StoreTransaction& transaction) {
      refused = refusal(transaction);
      if (!refused) replaced = transaction.storePart(bucketID, fileID, number, etag, ownName);
    });
  } catch (...) {
    QFile::remove(ownFile);
    throw;
  }
  if (refused) return refusedSince(*refused);
  // Whatever the part held before is no longer named by any record.
  if (replaced) QFile::remove(folder + QLatin1Char('/') + *replaced);
  Reply reply;
  reply.contentType = "text/plain";
  reply.headers.insert("ETag", etag.toLatin1());
  return reply;
}

Reply BucketRoutes::confirm(const Request& request) {
  const QJsonArray tags = request.json().value(QStringLiteral("parts")).toArray();
  // The seal is read in the transaction that confirms: the bucket answered its count of complete files
  // once, and a confirmation arriving later (a retry whose first answer was lost) must not change it.
  return store_.write([&](StoreTransaction& transaction) {
    const std::optional<StoredBucket> bucket = ownBucket(transaction, request);
    const std::optional<StoredFile> file =
        bucket ? transaction.file(bucket->id, request.captures.value(1)) : std::nullopt;
    if (!file || file->withdrawn) return notFound();
    if (bucket->sealed) return sealedBucket();
    if (!file->partSize) return Reply::error(400, QStringLiteral("NOT_MULTIPART"));
    bool matches = file->holdsEveryPart() && tags.size() == file->partCount;
    for (qsizetype i = 0; matches && i < tags.size(); ++i) {
      const QJsonObject tag = tags.at(i).toObject();
      matches = tag.value(QStringLiteral("partNumber")).toInteger() == i + 1 &&
                tag.value(QStringLiteral("etag")).toString() == file->etags.value(int(i + 1));
    }
    if (!matches)
      return Reply::error(400, QStringLiteral("INVALID_PARTS"),
                          QStringLiteral("The part tags do not match the stored parts."));
    transaction.confirmFile(bucket->id, file->id);
    return Reply::json(QJsonObject{{QStringLiteral("id"), file->id}});
  });
}

Reply BucketRoutes::withdraw(const Request& request) {
  // The withdrawn file's bucket, or why nothing was withdrawn. A sealed bucket keeps what its seal
  // counted, as its share page shows it.
  const auto withdrawn = store_.write([&](StoreTransaction& transaction) -> std::variant<QString, Reply> {
    const std::optional<StoredBucket> bucket = ownBucket(transaction, request);
    const std::optional<StoredFile> file =
        bucket ? transaction.file(bucket->id, request.captures.value(1)) : std::nullopt;
    if (!file || file->withdrawn) return notFound();
    if (bucket->sealed) return sealedBucket();
    transaction.withdrawFile(bucket->id, file->id);
    return bucket->id;
  });
  if (const Reply* refused = std::get_if<Reply>(&withdrawn)) return *refused;
  // Once the file is withdrawn no part of it is taken any more, so its folder can go outside the
  // transaction.
  QDir(store_.fileFolder(std::get<QString>(withdrawn), request.captures.value(1))).removeRecursively();
  return Reply::json(QJsonObject{{QStringLiteral("deleted"), true}});
}

Reply BucketRoutes::seal(const Request& request) {
  return store_.write([&](StoreTransaction& transaction) {
    const std::optional<StoredBucket> bucket = ownBucket(transaction, request);
    if (!bucket) return notFound();
    transaction.sealBucket(bucket->id, clock_.now());
    qint64 complete = 0;
    qint64 missing = 0;
    for (const StoredFile& file : transaction.files(bucket->id)) {
      if (file.withdrawn) continue;
      ++(file.isComplete() ? complete : missing);
    }
    return Reply::json(QJsonObject{{QStringLiteral("url"), shareUrl(bucket->id).toString()},
                                   {QStringLiteral("files"), complete},
                                   {QStringLiteral("missing"), missing}});
  });
}

}  // namespace pm::dev
