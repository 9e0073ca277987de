/*
 * Runs s3rver with the signature checker in front of it; `store` is declared first, so its port
 * exists when `checker` starts.
 */
#include "SignatureCheckedS3.h"

namespace pm::test {

SignatureCheckedS3::SignatureCheckedS3(const QStringList& buckets)
    : store(buckets),
      checker(QStringLiteral("verify-s3.js"), {QStringLiteral("--target"), QString::number(store.port()),
                                               QStringLiteral("--secret"), QStringLiteral("S3RVER")}) {}

QString SignatureCheckedS3::failure() const {
  return !store.failure().isEmpty() ? store.failure() : checker.failure();
}

}  // namespace pm::test
