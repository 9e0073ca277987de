#include <QApplication>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "panel/FinishFailedPopover.h"
#include "panel/PopoverStyle.h"
#include "platform/DesktopPalette.h"
#include "panel/PopoverWindow.h"
#include "panel/SensitiveFilePopover.h"
#include "panel/UploadErrorPopover.h"
#include "tests/panel/TileTesting.h"

namespace pm {
namespace {

QStringList texts(const QWidget& popover, const QStringList& roles) {
  QStringList out;
  for (const QLabel* label : popover.findChildren<QLabel*>()) {
    if (roles.contains(label->objectName())) out << label->text();
  }
  return out;
}

class PopoverTest : public ::testing::Test {
 protected:
  std::shared_ptr<BucketItem> item(const QString& name) {
    return std::make_shared<BucketItem>(root.write(name, "x"), clock.now());
  }
  std::shared_ptr<BucketItem> folder(const QString& name) {
    root.write(name + QStringLiteral("/inner.txt"), "x");
    return std::make_shared<BucketItem>(root.file(name), clock.now());
  }

  test::TempRoot root;
  test::ManualClock clock;
};

TEST_F(PopoverTest, TheSensitiveFileExplanationSendsOnReturnAndRemovesOnRequest) {
  auto report = item(QStringLiteral("report.pdf"));
  SensitiveFilePopover popover(*report);
  EXPECT_EQ(texts(popover, {QStringLiteral("title"), QStringLiteral("explanation")}),
            (QStringList{QStringLiteral("Sensitive file"),
                         QStringLiteral("\"report.pdf\" looks like it holds sensitive data, keys or credentials. It "
                                        "is waiting for approval before being uploaded.")}));
  EXPECT_EQ(popover.width(), 240);
  int uploads = 0, removals = 0;
  QObject::connect(&popover, &SensitiveFilePopover::uploadRequested, [&] { ++uploads; });
  QObject::connect(&popover, &SensitiveFilePopover::removeRequested, [&] { ++removals; });
  EXPECT_TRUE(popover.uploadButton().isDefault());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(&popover, &enter);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(removals, 0);
  popover.removeButton().click();
  EXPECT_EQ(removals, 1);
}

// The introduction says what failed: the file, files in the folder, or the folder as a whole when it had
// no file to send, whose one error then stands alone under it as a file's would.
TEST_F(PopoverTest, TheIntroductionSaysFileFilesOfAFolderOrAFolderNotSent) {
  auto file = item(QStringLiteral("a.txt"));
  auto photos = folder(QStringLiteral("Photos"));
  auto scans = folder(QStringLiteral("Scans"));
  scans->setErrors({{QStringLiteral("Scans"), {UploadError::emptyFolder()}}});
  auto mixed = folder(QStringLiteral("Mixed"));
  mixed->setErrors({{QStringLiteral("Mixed/a.txt"), {UploadError::emptyFolder(), UploadError::cancelled()}}});
  struct Case {
    std::shared_ptr<BucketItem> subject;
    QString intro;
    QStringList errors;
  };
  const Case cases[] = {
      {file,
       QStringLiteral("Your item named \"a.txt\" has failed to upload and gave the following error:"),
       {}},
      {photos,
       QStringLiteral("One or more files in your folder named \"Photos\" have failed to upload and gave the "
                      "following errors:"),
       {}},
      {scans,
       QStringLiteral("Your folder named \"Scans\" was not sent and gave the following error:"),
       {QStringLiteral("This folder is empty.")}},
      {mixed,
       QStringLiteral("One or more files in your folder named \"Mixed\" have failed to upload and gave the "
                      "following errors:"),
       {QStringLiteral("Mixed/a.txt"), QStringLiteral("This folder is empty."),
        QStringLiteral("Cancelled.")}},
  };
  for (const Case& c : cases) {
    UploadErrorPopover popover(c.subject);
    EXPECT_EQ(texts(popover, {QStringLiteral("title"), QStringLiteral("introduction")}),
              (QStringList{QStringLiteral("Upload failed"), c.intro}));
    EXPECT_EQ(popover.width(), 220);
    EXPECT_EQ(texts(popover, {QStringLiteral("errorKey"), QStringLiteral("errorMessage")}), c.errors);
  }
}

// The folder's errors come after the popover opened: it says what they are about as they come.
TEST_F(PopoverTest, TheIntroductionFollowsTheErrorsThatArriveWhileOpen) {
  auto scans = folder(QStringLiteral("Scans"));
  UploadErrorPopover popover(scans);
  scans->setErrors({{QStringLiteral("Scans"), {UploadError::emptyFolder()}}});
  EXPECT_EQ(
      texts(popover, {QStringLiteral("introduction")}),
      QStringList{QStringLiteral("Your folder named \"Scans\" was not sent and gave the following error:")});
}

TEST_F(PopoverTest, AFoldersErrorsStandUnderTheirFilesInNameOrder) {
  auto photos = folder(QStringLiteral("Photos"));
  photos->setErrors({{QStringLiteral("b/y.txt"), {UploadError::http(404)}},
                     {QStringLiteral("a/x.txt"), {UploadError::fileUnreadable(), UploadError::cancelled()}}});
  UploadErrorPopover popover(photos);
  EXPECT_EQ(texts(popover, {QStringLiteral("errorKey"), QStringLiteral("errorMessage")}),
            (QStringList{QStringLiteral("a/x.txt"),
                         QStringLiteral("The file couldn't be read. It may have moved, or access was denied."),
                         QStringLiteral("Cancelled."), QStringLiteral("b/y.txt"),
                         QStringLiteral("The service responded with HTTP 404.")}));
}

TEST_F(PopoverTest, AFilesErrorsAreListedAloneAndFollowTheItem) {
  auto file = item(QStringLiteral("a.txt"));
  file->setErrors({{QStringLiteral("a.txt"), {UploadError::http(500), UploadError::cancelled()}}});
  UploadErrorPopover popover(file);
  const QStringList roles{QStringLiteral("errorKey"), QStringLiteral("errorMessage")};
  EXPECT_EQ(texts(popover, roles),
            (QStringList{QStringLiteral("The service responded with HTTP 500."), QStringLiteral("Cancelled.")}));

  file->setErrors({{QStringLiteral("a.txt"), {UploadError::http(500), UploadError::cancelled(), UploadError::notRegistered()}}});
  EXPECT_EQ(texts(popover, roles).size(), 3) << "errors that arrive while it is open appear";
}

// The long "Upload Anyway" pads its text as widely as "Remove" beside it, and both stay within the row.
TEST_F(PopoverTest, TheSensitiveFileButtonsPadTheirTextsAlike) {
  auto secret = item(QStringLiteral("id_rsa"));
  auto* content = new SensitiveFilePopover(*secret);
  auto* window = new PopoverWindow(content, PanelEdge::left);
  window->showBeside(QRect(40, 200, 36, 36));
  const auto padding = [](const QPushButton& button) {
    return (button.width() - button.fontMetrics().horizontalAdvance(button.text())) / 2;
  };
  const int upload = padding(content->uploadButton());
  const int remove = padding(content->removeButton());
  window->grab().save(test::artifactsDirectory() + QStringLiteral("/popover-sensitive-buttons.png"));
  EXPECT_LE(std::abs(upload - remove), 1) << "Upload Anyway " << upload << " px, Remove " << remove << " px";
  EXPECT_GE(upload, 10);
  EXPECT_LE(content->removeButton().geometry().right(), content->width() - 10) << "within the popover's padding";
  window->close();
}

TEST_F(PopoverTest, PopoversOpenOnTheSideFacingIntoTheScreen) {
  const QRect anchor(100, 200, 36, 36);
  const QSize content(240, 120);
  EXPECT_EQ(popoverSide(PanelEdge::left), PopoverSide::trailing);
  EXPECT_EQ(popoverSide(PanelEdge::top), PopoverSide::bottom);
  EXPECT_EQ(popoverSide(PanelEdge::right), PopoverSide::leading);
  const int arrow = PopoverWindow::kArrowLength;
  EXPECT_EQ(popoverFrame(anchor, content, PopoverSide::trailing, arrow), QRect(136, 218 - 60, 240 + arrow, 120));
  EXPECT_EQ(popoverFrame(anchor, content, PopoverSide::leading, arrow),
            QRect(100 - 240 - arrow, 218 - 60, 240 + arrow, 120));
  EXPECT_EQ(popoverFrame(anchor, content, PopoverSide::bottom, arrow), QRect(118 - 120, 236, 240, 120 + arrow));

  // The arrow reaches from beyond what the anchor lies on; never shorter than usual.
  const QRect around = anchor.adjusted(-22, -22, 22, 22);
  EXPECT_EQ(popoverArrowLength(anchor, around, PopoverSide::trailing), 22);
  EXPECT_EQ(popoverArrowLength(anchor, around, PopoverSide::leading), 22);
  EXPECT_EQ(popoverArrowLength(anchor, around, PopoverSide::bottom), 22);
  EXPECT_EQ(popoverArrowLength(anchor, anchor.adjusted(-4, -4, 4, 4), PopoverSide::trailing), arrow);
  EXPECT_EQ(popoverArrowLength(anchor, QRect(), PopoverSide::bottom), arrow);
  EXPECT_EQ(popoverFrame(anchor, content, PopoverSide::trailing, 22), QRect(136, 218 - 60, 240 + 22, 120));
}

// An open popover takes every press, as a popup on X does; one outside closes it. Only a press on its
// anchor button goes on to that button: one click, the button left up.
TEST_F(PopoverTest, APressOutsideClosesThePopoverAndPressesOnlyItsAnchorButton) {
  struct Case {
    const char* where;
    bool anchored;
    bool enabled;
    bool onButton;
    int clicks;
  };
  const Case cases[] = {
      {"on its anchor button", true, true, true, 1},
      {"beside the anchor button", true, true, false, 0},
      {"on a button that is not its anchor", false, true, true, 0},
      {"on a disabled anchor button", true, false, true, 0},
  };
  for (const Case& press : cases) {
    SCOPED_TRACE(press.where);
    QWidget bar;
    bar.setGeometry(40, 40, 200, 300);
    auto* button = new QPushButton(QStringLiteral("OK"), &bar);
    button->setGeometry(10, 10, 40, 40);
    button->setEnabled(press.enabled);
    bar.show();
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    QPointer<PopoverWindow> popover = new PopoverWindow(new QLabel(QStringLiteral("Why it failed")), PanelEdge::left, button);
    if (press.anchored) popover->setAnchorButton(button);
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    popover->showBeside(anchor);
    ASSERT_TRUE(test::runUntil([&] { return popover->isVisible(); }));

    const QPoint at = press.onButton ? anchor.center() : bar.mapToGlobal(QPoint(30, 250));
    ASSERT_FALSE(popover->geometry().contains(at));
    QMouseEvent event(QEvent::MouseButtonPress, popover->mapFromGlobal(QPointF(at)), QPointF(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(popover->windowHandle(), &event);
    EXPECT_TRUE(test::runUntil([&] { return !popover; })) << "the press closed it";
    // Whatever the press set going has been delivered.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(clicks, press.clicks);
    EXPECT_FALSE(button->isDown());
  }
}

// The grounds and texts of a light and a dark desktop theme (the dark one's buttons are the grey on which
// the destructive red once read at 1.9:1).
std::vector<std::pair<const char*, QPalette>> themes() {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2f));
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, QColor(0x44, 0x44, 0x44));
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  QPalette light;
  light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
  light.setColor(QPalette::WindowText, Qt::black);
  light.setColor(QPalette::Button, QColor(0xef, 0xef, 0xef));
  light.setColor(QPalette::ButtonText, Qt::black);
  // And the agent's own, made from the style's.
  const QPalette styles = QApplication::style()->standardPalette();
  return {{"light", light}, {"dark", dark}, {"styles-light", styles}, {"styles-dark", darkPalette(styles)}};
}

// The colour most pixels of `area` have: the ground its text is drawn on.
QRgb groundOf(const QImage& picture, const QRect& area) {
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y)];
  }
  QRgb most = 0;
  int seen = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > seen) std::tie(most, seen) = std::pair{it.key(), it.value()};
  }
  return most;
}

// The strongest contrast any pixel of `area` has with the area's ground: a text's glyphs at full colour.
double strongestContrast(const QImage& picture, const QRect& area) {
  const QColor ground = QColor(groundOf(picture, area));
  double strongest = 1.0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x)
      strongest = std::max(strongest, contrastRatio(QColor(picture.pixel(x, y)), ground));
  }
  return strongest;
}

// The weakest contrast the destructive button's text colour has with any pixel of the bevel behind its
// text: the middle of the button, as wide as the text and a line high, drawn without the text.
double weakestContrastBehindText(QPushButton& button) {
  const QColor text = button.palette().color(QPalette::ButtonText);
  const QString words = button.text();
  const QFontMetrics metrics(button.font());
  QRect area(0, 0, metrics.horizontalAdvance(words), metrics.height());
  area.moveCenter(button.rect().center());
  button.setText(QString());
  const QImage bevel = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
  button.setText(words);
  const double scale = bevel.devicePixelRatio();
  const QRect pixels(QPoint(int(area.left() * scale), int(area.top() * scale)), area.size() * scale);
  double weakest = 21.0;
  for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
    for (int x = pixels.left(); x <= pixels.right(); ++x)
      weakest = std::min(weakest, contrastRatio(text, QColor(bevel.pixel(x, y))));
  }
  return weakest;
}

// Every label and button of `content`, shown in `window`, shows its text at no less than 4.5:1 against the
// ground it is drawn on, judged on the popover's picture as it is drawn, which goes to the test artifacts
// as `shot`; the destructive button's text keeps 4.6:1 against every pixel of its bevel.
void expectEveryTextReadable(PopoverWindow& window, QWidget& content, const QString& shot) {
  const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  picture.save(test::artifactsDirectory() + QStringLiteral("/popover-%1.png").arg(shot));
  QList<QWidget*> texts;
  for (QLabel* label : content.findChildren<QLabel*>()) texts << label;
  for (QPushButton* button : content.findChildren<QPushButton*>()) texts << button;
  ASSERT_FALSE(texts.isEmpty());
  for (QWidget* text : texts) {
    const QString what = text->objectName().isEmpty() ? text->property("text").toString() : text->objectName();
    const QRect area(text->mapTo(&window, QPoint(0, 0)), text->size());
    ASSERT_TRUE(picture.rect().contains(area)) << what.toStdString();
    // A button's text: its bevel's edges are no text, so only the middle of the button counts.
    const QRect inside = qobject_cast<QPushButton*>(text) ? area.adjusted(4, 4, -4, -4) : area;
    EXPECT_GE(strongestContrast(picture, inside), 4.5) << shot.toStdString() << ": " << what.toStdString();
  }
  if (auto* sensitive = qobject_cast<SensitiveFilePopover*>(&content)) {
    EXPECT_GE(weakestContrastBehindText(sensitive->removeButton()), 4.6) << shot.toStdString() << ": Remove";
  }
}

class PopoverThemeTest : public PopoverTest {
 protected:
  void SetUp() override {
    auto photos = folder(QStringLiteral("Photos"));
    photos->setErrors({{QStringLiteral("b/y.txt"), {UploadError::http(500)}},
                       {QStringLiteral("a/x.txt"), {UploadError::fileUnreadable(), UploadError::cancelled()}}});
    auto file = item(QStringLiteral("a.txt"));
    file->setErrors({{QStringLiteral("a.txt"), {UploadError::http(500)}}});
    items = {item(QStringLiteral("id_rsa")), photos, file};
  }
  void TearDown() override { QApplication::setPalette(saved); }

  // The popovers of a held-back file, a folder's failed files, a file's failures and a failed finish (one
  // the service refused, and one it may have carried out all the same).
  std::vector<std::pair<QString, QWidget*>> popovers() const {
    return {{QStringLiteral("sensitive"), new SensitiveFilePopover(*items[0])},
            {QStringLiteral("errors"), new UploadErrorPopover(items[1])},
            {QStringLiteral("file-errors"), new UploadErrorPopover(items[2])},
            {QStringLiteral("finish-failed"), new FinishFailedPopover(UploadError::http(500), false)},
            {QStringLiteral("finish-unsettled"),
             new FinishFailedPopover(UploadError::transport(QStringLiteral("The request timed out.")), true)}};
  }

  std::vector<std::shared_ptr<BucketItem>> items;
  const QPalette saved = QApplication::palette();
};

TEST_F(PopoverThemeTest, EveryTextReadsWellOnTheGroundOfALightAndADarkTheme) {
  ASSERT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
  for (const auto& [theme, palette] : themes()) {
    QApplication::setPalette(palette);
    for (const auto& [name, content] : popovers()) {
      auto* window = new PopoverWindow(content, PanelEdge::left);
      window->showBeside(QRect(40, 200, 36, 36));
      expectEveryTextReadable(*window, *content, name + QLatin1Char('-') + QLatin1String(theme));
      window->close();
    }
  }
}

// The desktop switches between its themes while the popovers are open: each takes the colours of the theme
// it is switched to, as one opened in it would.
TEST_F(PopoverThemeTest, AnOpenPopoverReadsWellInEveryThemeTheDesktopSwitchesTo) {
  const auto all = themes();
  for (const auto& [first, palette] : all) {
    QApplication::setPalette(palette);
    for (const auto& [name, content] : popovers()) {
      auto* window = new PopoverWindow(content, PanelEdge::left);
      window->showBeside(QRect(40, 200, 36, 36));
      for (const auto& [then, switched] : all) {
        if (QLatin1String(then) == QLatin1String(first)) continue;
        QApplication::setPalette(switched);
        // The application tells its widgets of the change from the event loop.
        ASSERT_TRUE(test::runUntil([&, &switched = switched, &content = content] {
          return content->palette().color(QPalette::Window) == switched.color(QPalette::Window);
        }));
        expectEveryTextReadable(*window, *content,
                                QStringLiteral("%1-%2-then-%3").arg(name, QLatin1String(first), QLatin1String(then)));
      }
      QApplication::setPalette(palette);
      window->close();
    }
  }
}

}  // namespace
}  // namespace pm
