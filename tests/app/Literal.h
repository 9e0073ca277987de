#pragma once

#include <QString>

namespace pm {

// The shared names and the tests' tables are Latin-1 C strings, where the agent takes QStrings.
inline QString literal(const char* text) { return QString::fromLatin1(text); }

}  // namespace pm
