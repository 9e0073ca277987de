/*
 * Checks three helpers: how the agent and the settings program each pick a Qt platform theme, and
 * how a light palette is turned dark. The two theme tests are table-driven. For each case,
 * Variable guards scoped to the loop body set QT_QPA_PLATFORMTHEME, XDG_CURRENT_DESKTOP, the older
 * session names and, for the settings program, the platform and display variables. They put every
 * variable back before the next case. The helper under test gets an argv-style vector and may
 * append to it; the test checks exactly what was appended and that the user's theme variable is
 * left as it was.
 */
#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QGuiApplication>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DesktopPalette.h"
#include "platform/ReadableColour.h"

namespace pm {
namespace {

// Sets an environment variable for the test's life, and puts back what was there.
class Variable {
 public:
  // The old state is read before anything changes. A null QByteArray unsets the variable, while an
  // empty non-null one sets it to empty, so the case {"", ...} differs from {nullptr, ...}. A
  // nullptr const char* converts to a null QByteArray, so it also unsets.
  Variable(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    if (value.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, value);
    }
  }
  // had_ is needed because qgetenv returns an empty array both for an unset variable and for one
  // set to empty, so old_ alone cannot tell which to restore.
  ~Variable() {
    if (had_) {
      qputenv(name_, old_);
    } else {
      qunsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals and
  // kOlderSessionNames do.
  const char* name_;
  bool had_;
  QByteArray old_;
};

// The variables a desktop session names itself by, besides XDG_CURRENT_DESKTOP, which Qt reads where
// that one is missing.
constexpr const char* kOlderSessionNames[] = {"DESKTOP_SESSION", "KDE_FULL_SESSION",
                                              "GNOME_DESKTOP_SESSION_ID"};

TEST(ToolkitFreeTheme, TheAgentTakesQtsOwnThemeUnlessTheUserOrTheDesktopChoseOne) {
  // olderName sets at most one of kOlderSessionNames; the others are unset, so a case sees only
  // the session names it lists.
  const struct {
    const char* chosen;
    const char* desktop;
    std::vector<const char*> given;
    bool takesItsOwn;
    std::pair<const char*, const char*> olderName = {nullptr, nullptr};
  } cases[] = {
      {nullptr, "openbox", {}, true},
      {nullptr, "GNOME", {}, true},
      {nullptr, "ubuntu:GNOME", {}, true},
      {nullptr, "XFCE", {}, true},
      {nullptr, nullptr, {}, true},
      {nullptr, nullptr, {}, true, {"DESKTOP_SESSION", "gnome"}},
      {nullptr, nullptr, {}, true, {"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}},
      {nullptr, nullptr, {}, false, {"KDE_FULL_SESSION", "true"}},
      {nullptr, nullptr, {}, false, {"DESKTOP_SESSION", "/usr/share/xsessions/kde"}},
      {nullptr, "GNOME", {}, true, {"DESKTOP_SESSION", "kde"}},
      {"gtk3", "openbox", {}, false},
      {"qt5ct", "GNOME", {}, false},
      {nullptr, "KDE", {}, false},
      {nullptr, "LXQt", {}, false},
      {"", "openbox", {}, true},
      // Qt takes a theme named on the command line with one dash or two, and the last one named.
      {nullptr, "openbox", {"-platformtheme", "gtk3"}, false},
      {nullptr, "GNOME", {"parcelmoor://open", "--platformtheme", "qt5ct"}, false},
      {"", "openbox", {"-platformtheme", "xdgdesktopportal", "parcelmoor://open"}, false},
      {nullptr, "openbox", {"-platformtheme", "", "-platformtheme", "gtk3"}, false},
      {nullptr, "openbox", {"-platformtheme", "gtk3", "-platformtheme", ""}, true},
      // Forms Qt does not read as its option, which leave the theme to the program.
      {nullptr, "openbox", {"-platformtheme=gtk3"}, true},
      {nullptr, "openbox", {"-platformtheme"}, true},
      {nullptr, "openbox", {"parcelmoor://open", "gtk3"}, true},
  };
  // The guards made in the body are destroyed in reverse order at the end of each iteration, so no
  // case inherits another's environment.
  for (const auto& c : cases) {
    const Variable chosen("QT_QPA_PLATFORMTHEME", c.chosen ? QByteArray(c.chosen) : QByteArray());
    const Variable desktop("XDG_CURRENT_DESKTOP", c.desktop);
    // Held by unique_ptr because Variable is copyable. Copies made while the vector grows would
    // run the destructor and restore the environment early.
    std::vector<std::unique_ptr<Variable>> older;
    for (const char* name : kOlderSessionNames) {
      const bool named = c.olderName.first && qstrcmp(name, c.olderName.first) == 0;
      older.push_back(
          std::make_unique<Variable>(name, named ? QByteArray(c.olderName.second) : QByteArray()));
    }
    // argv[0] is the program name. The char* pointers point into given's buffers, so given must
    // not change while arguments is in use.
    QByteArrayList given{"Parcelmoor"};
    for (const char* argument : c.given) given.append(argument);
    std::vector<char*> arguments;
    for (QByteArray& argument : given) arguments.push_back(argument.data());
    const QByteArray label =
        QByteArray(c.desktop ? c.desktop : "(no XDG_CURRENT_DESKTOP)") + ' ' +
        (c.olderName.first ? c.olderName.first + QByteArray("=") + c.olderName.second : "") + ": " +
        given.join(' ');
    // Reset before each call, so the check below reflects only what this call did and not a
    // previous case.
    QGuiApplication::setDesktopSettingsAware(true);
    EXPECT_EQ(chooseToolkitFreeTheme(arguments), c.takesItsOwn) << label.constData();
    // Qt reads the desktop's name only to find its theme for it, which on GNOME and its kin is GTK's.
    EXPECT_EQ(QGuiApplication::desktopSettingsAware(), !c.takesItsOwn)
        << "Qt looks for no theme of the desktop's own: " << label.constData();
    // Restored after the check, so later cases and tests start desktop-settings-aware.
    QGuiApplication::setDesktopSettingsAware(true);
    // The two appended arguments follow the original ones. For example, given {"Parcelmoor",
    // "-platformtheme", "gtk3", "-platformtheme", ""} has size 5, so arguments grows to 7, with
    // the theme at indices 5 and 6.
    if (c.takesItsOwn) {
      ASSERT_EQ(arguments.size(), std::size_t(given.size()) + 2) << label.constData();
      EXPECT_STREQ(arguments[given.size()], "-platformtheme") << label.constData();
      EXPECT_STREQ(arguments[given.size() + 1], "gnome") << "Qt's built-in theme, which loads no toolkit";
    } else {
      EXPECT_EQ(arguments.size(), std::size_t(given.size()))
          << "the user's or the desktop's theme stays: " << label.constData();
    }
    // QByteArray equality does not tell null from empty, so this only checks the value. The second
    // test also checks that the variable is still set.
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORMTHEME"), c.chosen ? QByteArray(c.chosen) : QByteArray())
        << "the programs the agent starts choose their own";
  }
}

// Unlike the agent's test, the outcome also depends on QT_QPA_PLATFORM, DISPLAY and
// WAYLAND_DISPLAY. A semicolon list in QT_QPA_PLATFORM is tried in order.
TEST(DesktopTheme, TheSettingsProgramTakesQtsGtkThemeOnADisplayUnlessTheUserOrTheDesktopChoseOne) {
  const struct {
    const char* chosen;
    const char* desktop;
    const char* platform;
    const char* display;
    std::vector<const char*> given;
    bool takesGtks;
    const char* waylandDisplay = nullptr;
  } cases[] = {
      {nullptr, "GNOME", nullptr, ":1", {}, true},
      {nullptr, "openbox", "xcb", ":1", {}, true},
      // An empty choice is none, as in Qt and in the agent.
      {"", "openbox", nullptr, ":1", {}, true},
      {"qt6ct", "GNOME", nullptr, ":1", {}, false},
      {"gtk3", "openbox", nullptr, ":1", {}, false},
      {nullptr, "KDE", nullptr, ":1", {}, false},
      {nullptr, "LXQt", nullptr, ":1", {}, false},
      {nullptr, "GNOME", nullptr, nullptr, {}, false},
      {nullptr, "GNOME", "offscreen", ":1", {}, false},
      {nullptr, "GNOME", "wayland", ":1", {}, false},
      // A list of platforms to try, as Qt tries them: the first whose display is there.
      {nullptr, "openbox", "wayland;xcb", ":1", {}, true},
      {nullptr, "GNOME", "wayland;xcb", nullptr, {}, true, "wayland-0"},
      {nullptr, "GNOME", "xcb;wayland", nullptr, {}, true, "wayland-0"},
      {nullptr, "GNOME", "wayland;xcb", nullptr, {}, false},
      {nullptr, "GNOME", "offscreen;xcb", ":1", {}, false},
      // A theme the user names on the command line, with one dash or two, is the user's; Qt takes the last.
      {nullptr, "openbox", nullptr, ":1", {"-platformtheme", "qt6ct"}, false},
      {nullptr, "GNOME", nullptr, ":1", {"--platformtheme", "qt6ct"}, false},
      {"", "openbox", nullptr, ":1", {"-platformtheme", "", "--platformtheme", "xdgdesktopportal"}, false},
      {nullptr, "openbox", nullptr, ":1", {"-platformtheme", "qt6ct", "-platformtheme", ""}, true},
      // Forms Qt does not read as its option, which leave the theme to the program.
      {nullptr, "openbox", nullptr, ":1", {"-platformtheme=qt6ct"}, true},
      {nullptr, "openbox", nullptr, ":1", {"-platformtheme"}, true},
  };
  for (const auto& c : cases) {
    const Variable chosen("QT_QPA_PLATFORMTHEME", c.chosen ? QByteArray(c.chosen) : QByteArray());
    const Variable desktop("XDG_CURRENT_DESKTOP", c.desktop);
    const Variable platform("QT_QPA_PLATFORM", c.platform ? QByteArray(c.platform) : QByteArray());
    const Variable display("DISPLAY", c.display ? QByteArray(c.display) : QByteArray());
    const Variable wayland("WAYLAND_DISPLAY", c.waylandDisplay ? QByteArray(c.waylandDisplay) : QByteArray());
    // Every older session name is unset, so only XDG_CURRENT_DESKTOP names the desktop here.
    std::vector<std::unique_ptr<Variable>> older;
    for (const char* name : kOlderSessionNames)
      older.push_back(std::make_unique<Variable>(name, QByteArray()));
    QByteArrayList given{"ParcelmoorSettings"};
    for (const char* argument : c.given) given.append(argument);
    std::vector<char*> arguments;
    for (QByteArray& argument : given) arguments.push_back(argument.data());
    const QByteArray label = QByteArray("QT_QPA_PLATFORMTHEME=") + (c.chosen ? c.chosen : "(unset)") + ' ' +
                             c.desktop + " QT_QPA_PLATFORM=" + (c.platform ? c.platform : "") +
                             " DISPLAY=" + (c.display ? c.display : "") +
                             " WAYLAND_DISPLAY=" + (c.waylandDisplay ? c.waylandDisplay : "") + ": " +
                             given.join(' ');
    // chooseDesktopTheme returns whether it appended GTK's theme, and the next lines check that
    // the return value and the appended arguments agree.
    EXPECT_EQ(chooseDesktopTheme(arguments), c.takesGtks) << label.constData();
    // Copies only what was appended past the original arguments, as strings, so the comparison is
    // by content and is empty when nothing was added.
    const std::vector<std::string> added(arguments.begin() + given.size(), arguments.end());
    const std::vector<std::string> gtks{"-platformtheme", "gtk3"};
    EXPECT_EQ(added, c.takesGtks ? gtks : std::vector<std::string>())
        << "only where neither the user nor the desktop chose a theme: " << label.constData();
    // Catches a helper that unsets an empty QT_QPA_PLATFORMTHEME, which the value check below
    // cannot see.
    EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"), c.chosen != nullptr) << label.constData();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORMTHEME"), c.chosen ? QByteArray(c.chosen) : QByteArray())
        << "the programs the settings program starts choose their own: " << label.constData();
  }
}

// Lightness is on Qt's 0–255 scale. Grounds must fall below 60 and texts rise above 200, in both
// the Active and Inactive groups.
TEST(DarkPalette, TurnsTheStylesGroundsDarkAndItsTextsLightKeepingItsAccent) {
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::WindowText, Qt::black);
  light.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
  const QPalette dark = darkPalette(light);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    for (const QPalette::ColorRole ground : {QPalette::Window, QPalette::Base, QPalette::Button})
      EXPECT_LT(dark.color(group, ground).lightness(), 60) << ground;
    for (const QPalette::ColorRole text : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      EXPECT_GT(dark.color(group, text).lightness(), 200) << text;
  }
  // Disabled text must be dimmer than active text, so it still reads as disabled on the dark
  // grounds.
  EXPECT_LT(dark.color(QPalette::Disabled, QPalette::WindowText).lightness(),
            dark.color(QPalette::Active, QPalette::WindowText).lightness());
  // The accent keeps its hue; a link is the accent lightened until it reads on the dark grounds.
  const double accent = light.color(QPalette::Highlight).hslHueF();
  // hslHueF runs from 0 to 1, so 0.02 allows about 7 degrees of hue drift.
  EXPECT_NEAR(dark.color(QPalette::Highlight).hslHueF(), accent, 0.02);
  EXPECT_NEAR(dark.color(QPalette::Link).hslHueF(), accent, 0.02);
  // The link must reach a contrast ratio of at least 4.5 against both Window and Base, since it
  // can appear on either.
  for (const QPalette::ColorRole ground : {QPalette::Window, QPalette::Base})
    EXPECT_GE(contrastRatio(dark.color(QPalette::Link), dark.color(ground)), 4.5) << ground;
}

}  // namespace
}  // namespace pm
