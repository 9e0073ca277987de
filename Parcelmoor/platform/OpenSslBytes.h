#pragma once

#include <QByteArray>

namespace pm::crypto {

// OpenSSL reads and writes unsigned bytes, where a QByteArray holds chars.
inline const unsigned char* bytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}
inline unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

}  // namespace pm::crypto
