#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/DesktopColorScheme.h"
#include "platform/GtkSettingsFile.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

TEST(GtkThemeSettings, ReadsTheThemeAndTheDarkVariantAsGtkDoes) {
  const struct {
    const char* contents;
    std::optional<QString> theme;
    bool prefersDark;
  } cases[] = {
      {"[Settings]\ngtk-theme-name=Adwaita-dark\n", QStringLiteral("Adwaita-dark"), false},
      {"[Settings]\ngtk-theme-name = Arc \ngtk-application-prefer-dark-theme = 1\n", QStringLiteral("Arc"),
       true},
      {"[Settings]\ngtk-application-prefer-dark-theme=true\n", std::nullopt, true},
      {"[Settings]\ngtk-application-prefer-dark-theme=false\n", std::nullopt, false},
      // GTK takes only "true" and "1" as true.
      {"[Settings]\ngtk-application-prefer-dark-theme=TRUE\n", std::nullopt, false},
      {"[Settings]\ngtk-application-prefer-dark-theme=yes\n", std::nullopt, false},
      // Comments, other groups and keys, and lines that are no setting hold nothing.
      {"# gtk-theme-name=Adwaita-dark\n[Settings]\n#gtk-application-prefer-dark-theme=1\ngtk-font-name=Sans "
       "10\n",
       std::nullopt, false},
      {"[Other]\ngtk-theme-name=Adwaita-dark\n[Settings]\ngtk-icon-theme-name=Papirus\n", std::nullopt,
       false},
      {"gtk-theme-name=Adwaita-dark\n", std::nullopt, false},
      {"[Settings]\r\ngtk-theme-name=Yaru-dark\r\nnonsense\r\n", QStringLiteral("Yaru-dark"), false},
      // A later line of the same key wins.
      {"[Settings]\ngtk-theme-name=Adwaita-dark\ngtk-theme-name=Adwaita\n", QStringLiteral("Adwaita"), false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const GtkThemeSettings settings = gtkThemeSettings(QByteArray(c.contents));
    EXPECT_EQ(settings.themeName, c.theme) << c.contents;
    EXPECT_EQ(settings.prefersDark, c.prefersDark) << c.contents;
  }
}

TEST(GtkThemeSettings, ReadsTheFontAndTheIconTheme) {
  const struct {
    const char* contents;
    std::optional<QString> font;
    std::optional<QString> icons;
  } cases[] = {
      {"[Settings]\ngtk-font-name=Cantarell 11\ngtk-icon-theme-name=Papirus-Dark\n",
       QStringLiteral("Cantarell 11"), QStringLiteral("Papirus-Dark")},
      {"[Settings]\ngtk-font-name = Noto Sans Bold Italic 10 \n", QStringLiteral("Noto Sans Bold Italic 10"),
       std::nullopt},
      {"[Settings]\ngtk-icon-theme-name=Yaru\ngtk-icon-theme-name=elementary\n", std::nullopt,
       QStringLiteral("elementary")},
      {"[Other]\ngtk-font-name=Cantarell 11\n[Settings]\n# gtk-icon-theme-name=Papirus\n", std::nullopt,
       std::nullopt},
      {"gtk-font-name=Cantarell 11\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const GtkThemeSettings settings = gtkThemeSettings(QByteArray(c.contents));
    EXPECT_EQ(settings.fontName, c.font) << c.contents;
    EXPECT_EQ(settings.iconThemeName, c.icons) << c.contents;
  }
}

// Writes `contents` as a theme chooser does: a new file renamed over the old one.
void replaceFile(const QString& path, const QByteArray& contents) {
  QDir().mkpath(QFileInfo(path).path());
  QFile next(path + QStringLiteral(".new"));
  ASSERT_TRUE(next.open(QIODevice::WriteOnly));
  next.write(contents);
  next.close();
  ASSERT_TRUE(
      std::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
}

void writeInPlace(const QString& path, const QByteArray& contents) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(contents);
}

// On a bare window manager, with neither a portal nor a settings manager, the desktop is as dark as GTK's
// settings file makes GTK programs, from the start and through every way the file is written.
TEST(GtkSettingsFile, TheDesktopFollowsTheFileFromItsFolderMadeLaterToItsRemoval) {
  const test::TempRoot root;
  const QString configHome = root.file(QStringLiteral("config"));
  ASSERT_TRUE(QDir().mkpath(configHome));
  const QString path = configHome + QStringLiteral("/gtk-3.0/settings.ini");
  GtkSettingsFile file(configHome);
  DesktopColorScheme scheme(nullptr, nullptr, &file);
  EXPECT_FALSE(scheme.isDark()) << "no file: light";
  QList<bool> switches;
  QObject::connect(&scheme, &DesktopColorScheme::darkChanged, &scheme, [&](bool dark) { switches << dark; });

  ASSERT_NO_FATAL_FAILURE(replaceFile(path, "[Settings]\ngtk-theme-name=Adwaita-dark\n"));
  ASSERT_TRUE(test::runUntil([&] { return scheme.isDark(); })) << "a file in a folder made later";
  ASSERT_NO_FATAL_FAILURE(replaceFile(path, "[Settings]\ngtk-theme-name=Adwaita\n"));
  ASSERT_TRUE(test::runUntil([&] { return !scheme.isDark(); })) << "a file replaced";
  ASSERT_NO_FATAL_FAILURE(
      writeInPlace(path, "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=1\n"));
  ASSERT_TRUE(test::runUntil([&] { return scheme.isDark(); })) << "a file written over";
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(test::runUntil([&] { return !scheme.isDark(); })) << "the file removed";
  EXPECT_EQ(switches, (QList<bool>{true, false, true, false}));
  EXPECT_EQ(file.settings(), GtkThemeSettings());
}

// A reader made while the file says dark reads it at once: the agent starts dark, with no light frame.
TEST(GtkSettingsFile, AFileThereAtStartIsReadAtOnce) {
  const test::TempRoot root;
  root.write(QStringLiteral("config/gtk-3.0/settings.ini"), "[Settings]\ngtk-theme-name=Nordic-darker\n");
  GtkSettingsFile file(root.file(QStringLiteral("config")));
  EXPECT_EQ(file.settings().themeName, QStringLiteral("Nordic-darker"));
  EXPECT_TRUE(DesktopColorScheme(nullptr, nullptr, &file).isDark());
}

// A fresh home: neither the configuration folder nor gtk-3.0 is there when the agent starts, and both are
// made while it runs, as a first login's settings daemon or a theme chooser makes them.
TEST(GtkSettingsFile, FollowsAConfigurationFolderMadeAfterTheStart) {
  const test::TempRoot root;
  const QString configHome = root.file(QStringLiteral("home/.config"));
  ASSERT_FALSE(QFileInfo::exists(QFileInfo(configHome).path()));
  GtkSettingsFile file(configHome);
  EXPECT_EQ(file.settings(), GtkThemeSettings());

  ASSERT_TRUE(QDir().mkpath(configHome));
  ASSERT_NO_FATAL_FAILURE(replaceFile(configHome + QStringLiteral("/gtk-3.0/settings.ini"),
                                      "[Settings]\ngtk-font-name=Cantarell 11\ngtk-theme-name=Adwaita-dark\n"));
  ASSERT_TRUE(test::runUntil([&] { return file.settings().fontName == QStringLiteral("Cantarell 11"); }));
  EXPECT_EQ(file.settings().themeName, QStringLiteral("Adwaita-dark"));
}

// settings.ini links into a dotfiles folder that is checked out only later: the link dangles at start, and
// the file is read once its target is written.
TEST(GtkSettingsFile, FollowsALinkWhoseTargetIsWrittenLater) {
  const test::TempRoot root;
  const QString configHome = root.file(QStringLiteral("config"));
  ASSERT_TRUE(QDir().mkpath(configHome + QStringLiteral("/gtk-3.0")));
  const QString target = root.file(QStringLiteral("dotfiles/gtk/settings.ini"));
  ASSERT_TRUE(QFile::link(target, configHome + QStringLiteral("/gtk-3.0/settings.ini")));
  GtkSettingsFile file(configHome);
  EXPECT_EQ(file.settings(), GtkThemeSettings());

  ASSERT_NO_FATAL_FAILURE(replaceFile(target, "[Settings]\ngtk-icon-theme-name=Papirus\n"));
  ASSERT_TRUE(
      test::runUntil([&] { return file.settings().iconThemeName == QStringLiteral("Papirus"); }));
  ASSERT_NO_FATAL_FAILURE(writeInPlace(target, "[Settings]\ngtk-icon-theme-name=Yaru\n"));
  ASSERT_TRUE(test::runUntil([&] { return file.settings().iconThemeName == QStringLiteral("Yaru"); }));
}

}  // namespace
}  // namespace pm
