#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QStyleHints>

#include <memory>

#include "platform/DesktopLook.h"
#include "platform/GtkSettingsFile.h"
#include "platform/XSettings.h"
#include "support/TestSupport.h"
#include "support/XSettingsManager.h"

namespace pm {
namespace {

// What the application shows and how it takes input, as far as the desktop decides it.
struct Look {
  QString family;
  double pointSize = 0;
  int weight = 0;
  bool italic = false;
  QString iconTheme;
  int doubleClick = 0;
  int cursorFlash = 0;
  int dragDistance = 0;

  static Look now() {
    const QFont font = QGuiApplication::font();
    const QStyleHints* hints = QGuiApplication::styleHints();
    return {font.family(),  font.pointSizeF(),           font.weight(),
            font.italic(),  QIcon::themeName(),          hints->mouseDoubleClickInterval(),
            hints->cursorFlashTime(), hints->startDragDistance()};
  }
  bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& look) {
  return out << look.family.toStdString() << ' ' << look.pointSize << "pt w" << look.weight
             << (look.italic ? " italic" : "") << ", icons " << look.iconTheme.toStdString() << ", double-click "
             << look.doubleClick << ", flash " << look.cursorFlash << ", drag " << look.dragDistance;
}

bool reach(const Look& wanted) {
  return test::runUntil([&] { return Look::now() == wanted; });
}

// A GNOME or Xfce session: the settings manager publishes the interface font, the icon theme and the input
// timings; they change while the agent runs, and where the manager goes, GTK's settings file, then Qt's
// own, take over again.
TEST(DesktopLookOnX11, TheApplicationTakesWhatTheManagerAndTheFilePublishAndFallsBack) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on X (under xvfb-run)";
  const test::TempRoot root;
  root.write(QStringLiteral("config/gtk-3.0/settings.ini"),
             "[Settings]\ngtk-font-name=DejaVu Sans Mono Bold 13\ngtk-icon-theme-name=FileTheme\n");
  XSettings xsettings;
  GtkSettingsFile file(root.file(QStringLiteral("config")));
  const Look qts = Look::now();
  // A label that is given no font of its own shows the application's.
  QLabel label(QStringLiteral("report.pdf"));

  const DesktopLook look(&xsettings, &file);
  Look fromFile = qts;
  fromFile.family = QStringLiteral("DejaVu Sans Mono");
  fromFile.pointSize = 13;
  fromFile.weight = QFont::Bold;
  fromFile.iconTheme = QStringLiteral("FileTheme");
  EXPECT_EQ(Look::now(), fromFile) << "GTK's settings file where no manager runs";

  auto manager = std::make_unique<test::XSettingsManager>();
  manager->set("Gtk/FontName", "DejaVu Serif 12");
  manager->set("Net/IconThemeName", "ManagerTheme");
  manager->set("Net/DoubleClickTime", 333);
  manager->set("Net/CursorBlinkTime", 777);
  manager->set("Net/DndDragThreshold", 17);
  const Look published{QStringLiteral("DejaVu Serif"), 12, QFont::Normal, false, QStringLiteral("ManagerTheme"),
                       333, 777, 17};
  ASSERT_TRUE(reach(published)) << Look::now();
  // The application tells its widgets of a new font after it has taken it.
  EXPECT_TRUE(test::runUntil([&] {
    return label.font().family() == QStringLiteral("DejaVu Serif") && label.font().pointSizeF() == 12;
  })) << label.font().family().toStdString() << ' ' << label.font().pointSizeF();

  manager->set("Gtk/FontName", "DejaVu Sans Oblique 10.5");
  manager->set("Net/CursorBlink", 0);
  Look changed = published;
  changed.family = QStringLiteral("DejaVu Sans");
  changed.pointSize = 10.5;
  changed.italic = true;
  changed.cursorFlash = 0;
  ASSERT_TRUE(reach(changed)) << Look::now();

  // Values that say nothing leave Qt's; the settings that are there still count.
  manager->set("Gtk/FontName", "");
  manager->set("Net/CursorBlink", 1);
  manager->set("Net/DndDragThreshold", -1);
  Look partial = changed;
  partial.family = fromFile.family;
  partial.pointSize = fromFile.pointSize;
  partial.weight = fromFile.weight;
  partial.italic = false;
  partial.cursorFlash = 777;
  partial.dragDistance = qts.dragDistance;
  ASSERT_TRUE(reach(partial)) << Look::now();

  manager.reset();
  ASSERT_TRUE(reach(fromFile)) << "the manager gone: the file's again, Qt's timings; " << Look::now();
  ASSERT_TRUE(QFile::remove(root.file(QStringLiteral("config/gtk-3.0/settings.ini"))));
  ASSERT_TRUE(reach(qts)) << "nothing published: what Qt had at start; " << Look::now();
  EXPECT_TRUE(test::runUntil([&] { return label.font().family() == qts.family; }))
      << label.font().family().toStdString();
}

}  // namespace
}  // namespace pm
