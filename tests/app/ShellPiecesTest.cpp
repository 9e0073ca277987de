/*
 * Table-driven checks of two start-up helpers. One is PendingDriveConnect::parse, which reads a
 * "uuid|kind" string into a connection id and an OAuth provider. The other is
 * chooseDisplayPlatform, which picks a Qt platform plugin from a process environment or reports
 * what is missing.
 */
#include <gtest/gtest.h>

#include "app/DisplayPlatform.h"
#include "app/PendingDriveConnect.h"
#include "platform/Keychain.h"

namespace pm {
namespace {

const QString kUuid = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

struct PendingRow {
  QString value;
  // An empty provider means the value must be rejected; otherwise it is the provider the parse
  // must yield.
  std::optional<OAuthProvider> provider;
};

TEST(PendingDriveConnect, ReadsAUuidAndADriveKind) {
  const QList<PendingRow> rows{
      {kUuid + QStringLiteral("|googleDrive"), OAuthProvider::google},
      {kUuid + QStringLiteral("|oneDrive"), OAuthProvider::microsoft},
      {kUuid + QStringLiteral("|dropbox"), OAuthProvider::dropbox},
      {kUuid.toLower() + QStringLiteral("|dropbox"), OAuthProvider::dropbox},
      // Empty pieces before the first one do not count as a split.
      {QStringLiteral("|") + kUuid + QStringLiteral("|dropbox"), OAuthProvider::dropbox},
      // One split only: what follows the first "|" is the kind, whole.
      {kUuid + QStringLiteral("||dropbox"), std::nullopt},
      {kUuid + QStringLiteral("|dropbox|x"), std::nullopt},
      {kUuid + QStringLiteral("|icloud"), std::nullopt},
      {kUuid + QStringLiteral("|ftp"), std::nullopt},
      {kUuid + QStringLiteral("|GoogleDrive"), std::nullopt},
      {kUuid + QStringLiteral("|"), std::nullopt},
      {kUuid, std::nullopt},
      {QStringLiteral("x|dropbox"), std::nullopt},
      {QStringLiteral("{") + kUuid + QStringLiteral("}|dropbox"), std::nullopt},
      {QStringLiteral("|dropbox"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const PendingRow& row : rows) {
    const std::optional<PendingDriveConnect> parsed = PendingDriveConnect::parse(row.value);
    ASSERT_EQ(parsed.has_value(), row.provider.has_value()) << row.value.toStdString();
    if (parsed) {
      EXPECT_EQ(parsed->provider, *row.provider) << row.value.toStdString();
      // Every accepted row carries kUuid, including the lower-cased one, so the parsed id must not
      // depend on the case of its hex digits.
      EXPECT_EQ(parsed->connection, QUuid::fromString(kUuid));
    }
  }
}

struct DisplayRow {
  QStringList environment;
  std::optional<QByteArray> platform;
  // True when the choice must carry a message instead of, or alongside, a platform.
  bool problem;
  // Null skips the substring check; otherwise the message must contain this text.
  const char* mentions = nullptr;
};

TEST(DisplayPlatform, UsesX11WhereThereIsOneAndSaysWhatIsMissingOtherwise) {
  const QList<DisplayRow> rows{
      {{QStringLiteral("DISPLAY=:0")}, QByteArrayLiteral("xcb"), false},
      {{QStringLiteral("DISPLAY=:0"), QStringLiteral("WAYLAND_DISPLAY=wayland-0")},
       QByteArrayLiteral("xcb"),
       false},
      {{QStringLiteral("QT_QPA_PLATFORM=offscreen")}, std::nullopt, false},
      {{QStringLiteral("QT_QPA_PLATFORM=wayland"), QStringLiteral("DISPLAY=:0")}, std::nullopt, false},
      {{QStringLiteral("WAYLAND_DISPLAY=wayland-0")}, std::nullopt, true, "XWayland"},
      {{}, std::nullopt, true, "xvfb-run -a Parcelmoor"},
      {{QStringLiteral("DISPLAY=")}, std::nullopt, true, "DISPLAY is not set"},
  };
  for (const DisplayRow& row : rows) {
    QProcessEnvironment environment;
    for (const QString& entry : row.environment) {
      // Splitting at the first '=' turns "DISPLAY=" into DISPLAY with an empty value, which the
      // chooser must treat as unset.
      const qsizetype equals = entry.indexOf(QLatin1Char('='));
      environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    const DisplayChoice choice = chooseDisplayPlatform(environment);
    const std::string label = row.environment.join(QLatin1Char(' ')).toStdString();
    // An empty platform with no problem is expected when QT_QPA_PLATFORM is already given, even
    // with DISPLAY present, as the wayland row shows.
    EXPECT_EQ(choice.platform, row.platform) << label;
    ASSERT_EQ(choice.problem.has_value(), row.problem) << label;
    if (row.mentions) {
      EXPECT_TRUE(choice.problem->contains(QLatin1String(row.mentions))) << label;
    }
    // Without any display files upload, but the bar that finishes a bucket cannot be reached.
    if (choice.problem) {
      EXPECT_FALSE(choice.problem->contains(QLatin1String("offscreen"))) << label;
    }
  }
}

}  // namespace
}  // namespace pm
