#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "PdfFixture.h"
#include "panel/PdfDocument.h"
#include "panel/PdfPagesView.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

// The document at `path` in a view with room for 900 × 900 points, shown.
struct Shown {
  explicit Shown(const QString& path) : document(test::wait(PdfDocument::open(path))) {
    view.setRoom(QSize(900, 900));
    view.resize(900, 900);
    view.setDocument(document);
    view.show();
  }
  std::shared_ptr<PdfDocument> document;
  PdfPagesView view;
};

int pagesHeld(const PdfPagesView& view) {
  int held = 0;
  for (int index = 0; index < view.pageCount(); ++index) held += view.pagePicture(index).isNull() ? 0 : 1;
  return held;
}

// A reader drags the scroll bar from the first page to the last faster than pages are drawn: the pages it
// passed are not all drawn and kept once it stops, only those around where it stopped.
TEST(PdfPagesView, ALongDocumentScrolledThroughHoldsOnlyThePagesAroundTheView) {
  test::TempRoot root;
  const QString path = root.file(QStringLiteral("long.pdf"));
  test::writePdfPages(path, QList<QColor>(200, Qt::white));
  Shown shown(path);
  ASSERT_TRUE(shown.document);
  const PdfPagesView& view = shown.view;
  QScrollBar* const bar = view.verticalScrollBar();
  ASSERT_TRUE(test::runUntil([&] { return bar->maximum() > 0 && !view.pagePicture(0).isNull(); }));

  for (int step = 1; step <= 50; ++step) bar->setValue(bar->maximum() * step / 50);
  const int last = view.pageCount() - 1;
  ASSERT_TRUE(test::runUntil([&] { return !view.pagePicture(last).isNull(); }));
  EXPECT_LE(pagesHeld(view), 12) << "of " << view.pageCount() << " pages";
}

// A page may say it is any size: however large, its picture takes no more than the most one page may.
TEST(PdfPagesView, APageOfAnySizeIsDrawnWithinTheMostPixelsOnePageMayTake) {
  test::TempRoot root;
  for (const char* mediaBox : {"0 0 300 1500000", "0 0 200000 200000"}) {
    SCOPED_TRACE(mediaBox);
    const QString path = root.write(QStringLiteral("large.pdf"),
                                    QByteArray("%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                               "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                                               "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[") +
                                        mediaBox + "]>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n");
    Shown shown(path);
    ASSERT_TRUE(shown.document);
    const PdfPagesView& view = shown.view;
    ASSERT_TRUE(test::runUntil([&] { return !view.pagePicture(0).isNull(); }, std::chrono::seconds(30)));
    const QImage picture = view.pagePicture(0);
    EXPECT_LE(double(picture.width()) * picture.height(), PdfPagesView::kMostPixels * 1.01)
        << picture.width() << " × " << picture.height();
  }
}

// A reader moves the window from a screen at the scale of one to one at twice the scale, and back: the
// page is drawn anew for each screen's pixels, not left enlarged from the other's.
TEST(PdfPagesView, APageIsDrawnForTheScreenTheWindowMovesTo) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  test::TempRoot root;
  const QString path = root.file(QStringLiteral("letter.pdf"));
  test::writePdfPages(path, {Qt::white});
  Shown shown(path);
  ASSERT_TRUE(shown.document);
  PdfPagesView& view = shown.view;
  for (QScreen* screen : {screens.at(0), screens.at(1), screens.at(0)}) {
    SCOPED_TRACE(screen->name().toStdString());
    view.move(screen->geometry().topLeft() + QPoint(20, 20));
    ASSERT_TRUE(test::runUntil([&] { return view.screen() == screen; }));
    const auto drawnForScreen = [&] {
      const QImage picture = view.pagePicture(0);
      return !picture.isNull() && picture.devicePixelRatio() == screen->devicePixelRatio();
    };
    EXPECT_TRUE(test::runUntil(drawnForScreen)) << "drawn at " << view.pagePicture(0).devicePixelRatio() << " pixels a point";
    EXPECT_EQ(view.pagePicture(0).size(), view.pageRect(0).size() * screen->devicePixelRatio());
  }
}

}  // namespace
}  // namespace pm
