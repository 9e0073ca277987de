#pragma once

#include <QByteArray>

#include <string>

namespace pm::test {

// The HTTP library hands bodies and header values over as std::string.
inline QByteArray bytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

}  // namespace pm::test
