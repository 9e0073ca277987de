#pragma once

#include <cstddef>
#include <cstring>

// What the plain calls over libcurl share.
namespace pm::curl_calls {

// Larger reads and sends than the 64 KiB default: fewer system calls per byte on fast links.
inline constexpr long kUploadBufferSize = 512 * 1024;

// Copies an error's text into the caller's buffer, cut to fit and always terminated.
inline void writeError(char* buffer, std::size_t capacity, const char* text) {
  if (!buffer || capacity == 0) return;
  std::strncpy(buffer, text, capacity - 1);
  buffer[capacity - 1] = '\0';
}

}  // namespace pm::curl_calls
