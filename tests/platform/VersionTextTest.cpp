/*
 * Checks that versionText shows the BundleInfo short version and build as "short (build)", with an
 * em dash for a value that is missing or is still an unexpanded "$(...)" placeholder, as the third
 * case shows.
 */
#include <gtest/gtest.h>

#include "platform/BundleInfo.h"
#include "platform/VersionText.h"

namespace pm {
namespace {

TEST(VersionTextTest, ShowsADashForWhatTheBuildLacks) {
  struct Case {
    QHash<QString, QString> values;
    const char* text;
  };
  const QString shortVersion = QStringLiteral("CFBundleShortVersionString");
  const QString build = QStringLiteral("CFBundleVersion");
  const Case cases[] = {
      {{{shortVersion, QStringLiteral("1.4")}, {build, QStringLiteral("57")}}, "1.4 (57)"},
      {{}, "\u2014 (\u2014)"},
      {{{shortVersion, QStringLiteral("1.4")}, {build, QStringLiteral("$(CFBundleVersion)")}},
       "1.4 (\u2014)"},
      {{{build, QStringLiteral("57")}}, "\u2014 (57)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(versionText(BundleInfo(c.values)), QString::fromUtf8(c.text));
  }
}

}  // namespace
}  // namespace pm
