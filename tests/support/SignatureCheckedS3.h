#pragma once

#include <QString>
#include <QStringList>

#include "support/NodePeer.h"
#include "support/S3rverPeer.h"

namespace pm::test {

// s3rver behind tests/peers/verify-s3.js, which recomputes every request's signature with the reference
// signer from the request as it arrived (Host header, path and query as sent) and passes only matching
// requests on to s3rver: whatever is stored or read through `checker` was signed exactly as it was sent.
// `checker` also serves as a plain HTTP proxy, so a client can address any host and port through it.
struct SignatureCheckedS3 {
  explicit SignatureCheckedS3(const QStringList& buckets);

  // Empty when both run; otherwise why they do not.
  QString failure() const;

  S3rverPeer store;
  NodePeer checker;
};

}  // namespace pm::test
