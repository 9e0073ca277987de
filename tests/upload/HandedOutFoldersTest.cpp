/*
 * Checks HandedOutFolders::claim: the first claim of a folder in a place returns it unchanged, and
 * each repeat in that same place gets " 2", " 3" and so on. Another place, another second or
 * another prefix counts separately.
 */
#include <gtest/gtest.h>

#include "upload/HandedOutFolders.h"

namespace pm {
namespace {

TEST(HandedOutFolders, AFolderTakenInAPlaceIsNumberedThereOnly) {
  HandedOutFolders folders;
  const QString second = QStringLiteral("photos/2026-12-09 14-05-09");
  const struct {
    const char* place;
    QString folder;
    QString claimed;
  } claims[] = {
      {"bucket", second, second},
      {"bucket", second, second + QStringLiteral(" 2")},
      {"other bucket", second, second},
      {"bucket", second, second + QStringLiteral(" 3")},
      // Another second, or another prefix, is another folder.
      {"bucket", QStringLiteral("photos/2026-12-09 14-05-10"), QStringLiteral("photos/2026-12-09 14-05-10")},
      {"bucket", QStringLiteral("v1.2/2026-12-09 14-05-09"), QStringLiteral("v1.2/2026-12-09 14-05-09")},
      {"bucket", QStringLiteral("v1.2/2026-12-09 14-05-09"), QStringLiteral("v1.2/2026-12-09 14-05-09 2")},
  };
  // Order matters, since each expected name depends on the claims before it on the same object.
  for (const auto& claim : claims)
    EXPECT_EQ(folders.claim(QString::fromLatin1(claim.place), claim.folder), claim.claimed) << claim.place;
}

}  // namespace
}  // namespace pm
