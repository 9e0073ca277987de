#pragma once

#include <QByteArray>

namespace pm::crypto {

// Test vectors are written in hex, as the standards that publish them write them.
inline QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

}  // namespace pm::crypto
