#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace pm::dev {

// One announced file of a bucket and what its upload URLs received.
struct StoredFile {
  QString id;
  QString path;
  QString contentType;
  qint64 size = 0;                 // as announced: the sealed length
  std::optional<qint64> partSize;  // present for a multi-part plan
  int partCount = 1;
  QMap<int, QString> etags;  // the tag each stored part was answered with
  // The name of each stored part's file in the file's folder, where it is not "part-<n>": every upload
  // of a part is written to a file of its own.
  QMap<int, QString> partFiles;
  bool confirmed = false;  // a multi-part plan whose tags came back in order
  bool withdrawn = false;

  // Every part of the plan is held (and a multi-part plan confirmed): a file that can be served.
  bool isComplete() const;
  // Whether a tag is held for each part from 1 to the plan's count, and the plan has at least one.
  bool holdsEveryPart() const;
  QString partFileName(int partNumber) const;
  // The length of the file before sealing, from the sealed length.
  qint64 plainSize() const;

  bool operator==(const StoredFile& other) const;
};

// A bucket without its files, which are read on their own.
struct StoredBucket {
  QString id;
  QString owner;   // the e-mail of the session that opened it
  QByteArray key;  // the bucket key the client sent
  bool sealed = false;
  QDateTime created;
  // When it was sealed; none while it is open, and for a bucket sealed before the seal's time was kept.
  std::optional<QDateTime> sealedAt;

  bool operator==(const StoredBucket&) const = default;
};

struct StoredBox {
  QString id;
  QString idempotencyKey;
  QJsonObject registration;  // as received
  // Where its files went (BoxPlace.h); none for a box registered before boxes kept it.
  std::optional<QJsonObject> place;
  // The key pair its connector had then (BoxPlace.h): a secret, kept as the connector's own are. None for a
  // box registered before boxes kept it, and none once the owner withdrew the connector.
  std::optional<QJsonObject> keyPair;

  bool operator==(const StoredBox&) const = default;
};

}  // namespace pm::dev
