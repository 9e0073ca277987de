/*
 * Drives the Advanced page of the settings window through a SettingsWindowRig. Each test stores
 * values in the rig's defaults, opens the window, clicks the sidebar entry, and then checks widget
 * visibility, label texts, and what was written back or posted as signals. Most tests share the
 * fixture's rig. The table-driven tests build a fresh rig for each case, so stored values and
 * posted signals never carry over between cases. A change published by the agent is simulated in a
 * fixed order: write the default, post the notification, then settle the event loop.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <optional>

#include "SettingsWindowRig.h"
#include "views/AdvancedSettingsView.h"

namespace pm::settings {
namespace {

// Turns a Latin-1 name constant into a QString, so names::key and names::signal constants can be
// compared with defaults keys and with posted signal lists.
QString key(const char* name) {
  return QString::fromLatin1(name);
}

class AdvancedSettingsViewTest : public ::testing::Test {
 protected:
  // The window has to be open before the sidebar button exists to be clicked.
  void openAdvanced() {
    rig.open();
    rig.click("sidebar.advanced");
  }
  // A missing widget throws instead of returning false, so a renamed objectName fails the test
  // rather than quietly passing a "not shown" expectation.
  bool shown(const char* objectName) const {
    QWidget* widget = rig.find(objectName);
    if (!widget) throw std::runtime_error(std::string("no widget ") + objectName);
    return widget->isVisible();
  }

  test::SettingsWindowRig rig;
};

TEST_F(AdvancedSettingsViewTest, TheNotificationRowFollowsTheStoredAccess) {
  // Each row gives the stored access value (nullopt means the key is absent) and whether the
  // desktop's notification settings can be opened. It then gives the expected row visibility,
  // title text, request button, open-settings button and caption.
  struct Case {
    std::optional<const char*> stored;
    bool settingsInstalled;
    bool row;
    const char* title;
    bool request;
    bool openSettings;
    bool caption;
  };
  const char* request = "Request notification access";
  const char* silent = "Notifications are allowed but not shown";
  // Traced: "denied" with settings available hides the request button and shows the open-settings
  // button. Without settings, the whole row hides. "silent" keeps the row in both cases for its
  // caption. "granted" hides the row, and matching is case-sensitive.
  const Case cases[] = {
      {std::nullopt, true, true, request, true, false, false},
      {"unknown", true, true, request, true, false, false},
      {"Granted", true, true, request, true, false, false},  // not a raw value: unknown
      {"denied", true, true, request, false, true, false},
      {"granted", true, false, request, false, false, false},
      {"silent", true, true, silent, false, true, true},
      // Without the desktop's notification settings there is nothing to open.
      {"denied", false, false, request, false, false, false},
      {"silent", false, true, silent, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.stored.value_or("(none)") << " settings " << c.settingsInstalled);
    // A fresh rig per case, so each starts with only its own stored value and no earlier posts.
    test::SettingsWindowRig fresh;
    // The key is written only when the case has a value, so the absent-key path is tested apart
    // from "unknown".
    if (c.stored) fresh.defaults.set(key(names::key::kNotificationAccess), QString::fromLatin1(*c.stored));
    fresh.notificationSettings.available = c.settingsInstalled;
    fresh.open();
    fresh.click("sidebar.advanced");
    EXPECT_EQ(fresh.find("advanced.notificationRow")->isVisible(), c.row);
    EXPECT_EQ(fresh.find<QLabel>("advanced.notificationTitle")->text(), QString::fromLatin1(c.title));
    // Buttons and caption are checked only while the row is shown, because children of a hidden
    // widget report isVisible() as false anyway.
    if (!c.row) continue;
    EXPECT_EQ(fresh.find("advanced.requestNotifications")->isVisible(), c.request);
    EXPECT_EQ(fresh.find("advanced.openNotificationSettings")->isVisible(), c.openSettings);
    EXPECT_EQ(fresh.find("advanced.notificationCaption")->isVisible(), c.caption);
    // Only the silent case with settings available is kept as a screenshot.
    if (c.stored && QLatin1String(*c.stored) == QLatin1String("silent") && c.settingsInstalled)
      fresh.screenshot(QStringLiteral("settings-advanced-silent"));
  }
}

TEST_F(AdvancedSettingsViewTest, TheRowSwitchesWhenTheAgentPublishesANewAccess) {
  openAdvanced();
  rig.screenshot(QStringLiteral("settings-advanced-unknown"));
  ASSERT_TRUE(shown("advanced.notificationRow"));

  // Writing the default alone is not expected to change the page. The posted notification triggers
  // the reread, and settle lets that handling run before the checks.
  rig.defaults.set(key(names::key::kNotificationAccess), QStringLiteral("granted"));
  rig.signals.postDarwinNotification(key(names::signal::kNotificationAccessChanged));
  rig.settle();
  EXPECT_FALSE(shown("advanced.notificationRow"));
  // Once the row is gone, the section that held it is expected to hide too.
  EXPECT_FALSE(shown("advanced.general")) << "no empty section above Appearance";
  rig.screenshot(QStringLiteral("settings-advanced-granted"));
}

TEST_F(AdvancedSettingsViewTest, TheButtonsAskTheAgentOrOpenTheDesktopSettings) {
  // The automatic-check preference stays the agent's, and a check is asked for whatever it says.
  rig.defaults.set(key(names::key::kAutomaticUpdates), false);
  openAdvanced();
  rig.click("advanced.requestNotifications");
  // Asked even with automatic checks off.
  rig.click("advanced.checkForUpdates");
  // Each click posts exactly one signal, in click order, with nothing else posted in between.
  EXPECT_EQ(rig.signals.posted(), QStringList({key(names::signal::kRequestNotificationAccess),
                                               key(names::signal::kCheckForUpdates)}));

  // Switching to "denied" makes the open-settings button appear; in the starting state it is
  // hidden.
  rig.defaults.set(key(names::key::kNotificationAccess), QStringLiteral("denied"));
  rig.signals.postDarwinNotification(key(names::signal::kNotificationAccessChanged));
  rig.settle();
  rig.click("advanced.openNotificationSettings");
  // Counts calls that reached the rig's notification-settings stub.
  EXPECT_EQ(rig.notificationSettings.opened, 1);
}

// Where newer versions come from is said for how this copy was installed: the tests run from a build of the
// clone. Nothing acts on an automatic-check toggle, so none is offered.
TEST_F(AdvancedSettingsViewTest, TheAboutSectionSaysWhereUpdatesComeFromForHowThisCopyWasInstalled) {
  openAdvanced();
  auto* note = rig.find<QLabel>("advanced.updatesNote");
  ASSERT_NE(note, nullptr);
  // Polls because the note is expected to become visible only once the install origin is known,
  // not at the moment the page opens.
  ASSERT_TRUE(pm::test::runUntil([&] { return note->isVisible(); }));
  EXPECT_EQ(note->text(), QStringLiteral("Updates come with the next build of your clone."));
  EXPECT_EQ(rig.find("advanced.automaticUpdates"), nullptr);
  // Every label on the view is scanned, so no text anywhere mentions automatic updates.
  for (const QLabel* label : rig.view->findChildren<QLabel*>())
    EXPECT_FALSE(label->text().contains(QStringLiteral("automatically"))) << label->text().toStdString();

  // One row per InstallOrigin, giving the note text that showInstallOrigin is expected to set.
  const struct {
    InstallOrigin origin;
    const char* text;
  } rows[] = {
      {InstallOrigin::buildTree, "Updates come with the next build of your clone."},
      {InstallOrigin::packageFile, "Updates come with the next package you install."},
      {InstallOrigin::repositoryPackage,
       "Your package manager keeps Parcelmoor up to date, together with the rest of your system."},
      {InstallOrigin::other, "Updates come with the next version you install."},
  };
  auto* page = rig.view->findChild<AdvancedSettingsView*>();
  for (const auto& row : rows) {
    page->showInstallOrigin(row.origin);
    EXPECT_EQ(note->text().toStdString(), row.text);
    // The agent's answer to a check says what to do, not the same sentence again.
    EXPECT_NE(UpdateSourceText::checkAnswer(row.origin), note->text());
    EXPECT_FALSE(UpdateSourceText::checkAnswer(row.origin).contains(note->text()));
  }
}

// The button asks the agent, naming the window that asked, and stays where it is: the answer comes in a
// window of the agent's own.
TEST_F(AdvancedSettingsViewTest, CheckForUpdatesAsksTheAgentForThisWindowAndStaysPut) {
  openAdvanced();
  auto* check = rig.find<QPushButton>("advanced.checkForUpdates");
  ASSERT_NE(check, nullptr);
  rig.settle();
  // Captured after settling, as a position relative to the view plus a size, so layout is final
  // before the click.
  const QRect before(check->mapTo(rig.view.get(), QPoint(0, 0)), check->size());
  // The button keeps to its text's size beside the sentence.
  EXPECT_LE(check->width(), check->sizeHint().width());

  rig.click("advanced.checkForUpdates");
  rig.settle();
  EXPECT_EQ(rig.posted(names::signal::kCheckForUpdates), 1);
  // The asking window's id is expected under kUpdateCheckWindow as an integer, compared against
  // winId() widened to qint64.
  EXPECT_EQ(rig.defaults.integerValue(key(names::key::kUpdateCheckWindow)),
            std::optional<qint64>(qint64(rig.view->window()->winId())));
  // The same rectangle after click and settle means the click caused no text change or layout
  // shift.
  EXPECT_EQ(QRect(check->mapTo(rig.view.get(), QPoint(0, 0)), check->size()), before);
  rig.screenshot(QStringLiteral("settings-advanced-after-update-check"));
}

TEST_F(AdvancedSettingsViewTest, SoundsShowOnWhenNothingIsStored) {
  openAdvanced();
  for (const char* toggle : {"advanced.uploadCompleteSound", "advanced.uploadWarningSound",
                             "advanced.uploadFailedSound"}) {
    SCOPED_TRACE(toggle);
    // With nothing stored, each sound toggle starts checked.
    EXPECT_TRUE(rig.find<QCheckBox>(toggle)->isChecked());
  }
}

TEST_F(AdvancedSettingsViewTest, AToggleWritesItsKeyItsStampAndOneSignal) {
  struct Case {
    const char* toggle;
    const char* key;
  };
  for (const Case& c : {Case{"advanced.uploadCompleteSound", names::key::kUploadCompleteSound},
                        Case{"advanced.uploadWarningSound", names::key::kUploadWarningSound},
                        Case{"advanced.uploadFailedSound", names::key::kUploadFailedSound}}) {
    SCOPED_TRACE(c.toggle);
    test::SettingsWindowRig fresh;
    fresh.open();
    fresh.click("sidebar.advanced");
    fresh.click(c.toggle);
    EXPECT_EQ(fresh.defaults.boolValue(key(c.key)), std::optional<bool>(false));
    // The change-stamp map must hold exactly the toggled key, so one click stamps only its own
    // preference.
    EXPECT_EQ(fresh.defaults.object(key(names::key::kPreferenceChanges)).toMap().keys(),
              QStringList{key(c.key)});
    EXPECT_EQ(fresh.signals.posted(), QStringList{key(names::signal::kSettingsChanged)});
    // Starting from the checked default, one click writes false and leaves the box unchecked.
    EXPECT_FALSE(fresh.find<QCheckBox>(c.toggle)->isChecked());
  }
}

TEST_F(AdvancedSettingsViewTest, ThePanelLocationShowsTheStoredEdgeAndWritesTheChosenOne) {
  struct Case {
    std::optional<const char*> stored;
    const char* shown;
  };
  // Traced: no value, "bottom" and "" all show "Left", while "top" and "right" show their
  // capitalised entries. Unrecognised values fall back rather than adding an entry, and the combo
  // keeps three items.
  for (const Case& c : {Case{std::nullopt, "Left"}, Case{"top", "Top"}, Case{"right", "Right"},
                        Case{"bottom", "Left"}, Case{"", "Left"}}) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    test::SettingsWindowRig fresh;
    if (c.stored) fresh.defaults.set(key(names::key::kPanelEdge), QString::fromLatin1(*c.stored));
    // No sidebar click is made here: the combo is expected to hold the stored edge right after
    // open.
    fresh.open();
    EXPECT_EQ(fresh.find<QComboBox>("advanced.panelLocation")->currentText(), QString::fromLatin1(c.shown));
  }

  openAdvanced();
  auto* location = rig.find<QComboBox>("advanced.panelLocation");
  EXPECT_EQ(location->count(), 3);
  // setCurrentIndex does not emit activated, so the test emits it to stand for a user choice.
  // Index 2 writes "right" and posts one kSettingsChanged.
  location->setCurrentIndex(2);
  Q_EMIT location->activated(2);
  EXPECT_EQ(rig.defaults.stringValue(key(names::key::kPanelEdge)),
            std::optional<QString>(QStringLiteral("right")));
  EXPECT_EQ(rig.signals.posted(), QStringList{key(names::signal::kSettingsChanged)});
}

TEST_F(AdvancedSettingsViewTest, TheVersionIsTheBuildsVersionText) {
  openAdvanced();
  // The expected text is the rig's build version string, shown verbatim.
  EXPECT_EQ(rig.find<QLabel>("advanced.version")->text(), QStringLiteral("1.4 (57)"));
}

}  // namespace
}  // namespace pm::settings
