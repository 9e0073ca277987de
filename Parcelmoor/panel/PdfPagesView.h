#pragma once

#include <QHash>
#include <QImage>
#include <QScrollArea>
#include <QSet>

#include <memory>
#include <mutex>

namespace pm {

class PdfDocument;

// A PDF's pages one under the other, to be read: each page at its own size in points, reduced only where
// the room given is narrower than the widest page, and drawn at the screen's pixel ratio. Pages are drawn
// off the main thread as they scroll near the view, and the pictures of pages far from it are let go (or
// never drawn, when the reader scrolled past them before their turn), so a long document costs no more
// than the few pages around the view; and no page, however large it says it is, more than kMostPixels.
class PdfPagesView final : public QScrollArea {
  Q_OBJECT

 public:
  // Space around and between the pages, in points.
  static constexpr int kGap = 8;
  // The most pixels one page's picture takes (32 MB): an A3 page at twice the scale takes half of it, and
  // a larger page is drawn coarser and shown enlarged.
  static constexpr double kMostPixels = 8'000'000;

  explicit PdfPagesView(QWidget* parent = nullptr);

  void setDocument(std::shared_ptr<PdfDocument> document);
  void clear();
  bool hasDocument() const { return document_ != nullptr; }

  // The largest size the view may take: pages wider than it allows are reduced to fit.
  void setRoom(const QSize& room);
  // The size that shows the widest page whole and as much of the document as the room has.
  QSize fittingSize() const;

  // Points of the screen per point of the page: 1 unless the room is narrower than the widest page.
  double zoom() const { return zoom_; }
  int pageCount() const;
  // Where page `index` lies in the scrolled content, in the view's points.
  QRect pageRect(int index) const;
  // The picture page `index` shows now; null while it is not drawn.
  QImage pagePicture(int index) const { return drawn_.value(index); }

 Q_SIGNALS:
  // A page's picture arrived and shows.
  void pageDrawn(int index);

 protected:
  bool event(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Canvas;

  // The pages whose pictures are kept, which the drawing thread reads too: a draw that waited while the
  // reader scrolled far past its page, or for a document or scale no longer shown, is skipped.
  struct Kept {
    std::mutex mutex;
    quint64 generation = 0;
    int first = 0;
    int last = -1;
  };

  void layoutPages();
  // Asks for the pages near the view that have no picture at the present scale, and lets go of the
  // pictures of pages far from it.
  void drawPagesInView();
  void keepPages(int first, int last);
  bool keeps(int index) const { return index >= kept_->first && index <= kept_->last; }
  double pixelsPerPoint() const;
  // The pixels per point page `index` is drawn at: the screen's, unless that would take more pixels than
  // one page may.
  double drawingScale(int index) const;

  Canvas* canvas_;
  std::shared_ptr<PdfDocument> document_;
  QSize room_{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  double zoom_ = 1.0;
  QList<QRect> pageRects_;
  QHash<int, QImage> drawn_;
  QSet<int> drawing_;
  // The pixels per point the pictures in `drawn_` are drawn at.
  double drawnAt_ = 0;
  // Counts the documents and scales shown, so that a picture drawn for an earlier one is dropped.
  quint64 generation_ = 0;
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace pm
