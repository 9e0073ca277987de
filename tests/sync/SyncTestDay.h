#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

namespace pm {

// The day the sync tests date their changes on, at the given time in UTC.
inline QDateTime at(int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(2024, 2, 20), QTime(h, mi, s, ms), QTimeZone::utc());
}

}  // namespace pm
