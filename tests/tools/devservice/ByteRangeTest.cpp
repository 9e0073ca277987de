/*
 * Checks, case by case, how a Range header and a body size become a whole body, one part or a
 * refusal; for parts it also checks the first byte and the length, and then the Content-Range text
 * for a suffix range and a refused one.
 */
#include <gtest/gtest.h>

#include "ByteRange.h"

namespace pm::dev {
namespace {

TEST(ByteRange, OneSatisfiableRangeIsAPartAnythingElseTheWholeBodyOrARefusal) {
  using Kind = ByteRange::Kind;
  // `first` and `length` matter only in rows whose kind is part; other rows carry zeros that are
  // never compared.
  const struct {
    const char* header;
    qint64 size;
    Kind kind;
    qint64 first;
    qint64 length;
  } cases[] = {
      {"", 100, Kind::whole, 0, 0},
      {"bytes=5-9", 100, Kind::part, 5, 5},
      {"bytes=90-", 100, Kind::part, 90, 10},
      {"bytes=-10", 100, Kind::part, 90, 10},
      {"bytes=-500", 100, Kind::part, 0, 100},
      {"bytes=95-500", 100, Kind::part, 95, 5},
      {"bytes=0-99999999999999999999", 100, Kind::part, 0, 100},
      {"Bytes=1-1", 100, Kind::part, 1, 1},
      {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
      {"bytes=9-5", 100, Kind::whole, 0, 0},
      {"bytes=-", 100, Kind::whole, 0, 0},
      {"bytes=5", 100, Kind::whole, 0, 0},
      {"bytes=a-9", 100, Kind::whole, 0, 0},
      {"bytes=+5-9", 100, Kind::whole, 0, 0},
      {"items=0-9", 100, Kind::whole, 0, 0},
      {"bytes=0-0", 0, Kind::whole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const ByteRange range = ByteRange::of(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    // Only a part has a position to check.
    if (c.kind != Kind::part) continue;
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.length, c.length);
  }
  // A suffix of 10 over 100 bytes starts at 100 - 10 = 90 and ends at 99, the last byte,
  // inclusive.
  EXPECT_EQ(ByteRange::of("bytes=-10", 100).contentRange(100), "bytes 90-99/100");
  // A refused range names no bytes, only the full size after the star.
  EXPECT_EQ(ByteRange::of("bytes=100-", 100).contentRange(100), "bytes */100");
}

}  // namespace
}  // namespace pm::dev
