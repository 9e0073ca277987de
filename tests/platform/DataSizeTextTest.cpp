/*
 * Checks that dataSizeText, under the C locale, writes counts below 1024 as bytes (singular for
 * one) and larger counts in units with two decimals.
 */
#include <gtest/gtest.h>

#include "platform/DataSizeText.h"

namespace pm {
namespace {

TEST(DataSizeText, CountsBytesInTheRightNumberAndLargerSizesInUnits) {
  const struct {
    qint64 bytes;
    const char* text;
  } rows[] = {{0, "0 bytes"},   {1, "1 byte"},       {2, "2 bytes"},
              {1023, "1023 bytes"}, {1024, "1.00 KiB"}, {5 * 1024 * 1024 + 1, "5.00 MiB"}};
  for (const auto& row : rows)
    EXPECT_EQ(dataSizeText(row.bytes, QLocale::c()).toStdString(), row.text) << row.bytes;
}

}  // namespace
}  // namespace pm
