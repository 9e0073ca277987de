#pragma once

#include <QHash>
#include <QImage>
#include <QScrollArea>
#include <QSet>

#include <memory>

namespace pm {

class PdfDocument;

// A PDF's pages one under the other, to be read: each page at its own size in points, reduced only where
// the room given is narrower than the widest page, and drawn at the screen's pixel ratio. Pages are drawn
// off the main thread as they scroll near the view, and the pictures of pages far from it are let go, so
// a long document costs no more than the few pages around the view.
class PdfPagesView final : public QScrollArea {
  Q_OBJECT

 public:
  // Space around and between the pages, in points.
  static constexpr int kGap = 8;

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
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Canvas;

  void layoutPages();
  // Asks for the pages near the view that have no picture at the present scale, and lets go of the
  // pictures of pages far from it.
  void drawPagesInView();
  double pixelsPerPoint() const;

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
};

}  // namespace pm
