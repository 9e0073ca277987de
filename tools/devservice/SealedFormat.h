#pragma once

#include <QtGlobal>

#include "platform/Crypto.h"

namespace pm::dev {

// The "PMR1" stream the agent uploads: "PMR1" and the chunk size (u32, big-endian), then one record per
// chunk, each its nonce, the sealed chunk and its tag.
inline constexpr qint64 kSealedHeaderSize = 8;
inline constexpr qint64 kSealedRecordOverhead = crypto::kGcmNonceBytes + crypto::kGcmTagBytes;

}  // namespace pm::dev
