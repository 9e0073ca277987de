#include "panel/PdfPagesView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <cmath>

#include "panel/PdfDocument.h"
#include "platform/Async.h"
#include "platform/Log.h"

namespace pm {

namespace {

// Pages within this many view heights of the view are drawn ahead of the scroll; pictures of pages further
// away are let go.
constexpr double kDrawAhead = 1.0;
constexpr double kKeepAround = 3.0;
// The grey the pages lie on, as a document reader shows them.
const QColor kDesk(0x80, 0x80, 0x84);

}  // namespace

class PdfPagesView::Canvas final : public QWidget {
 public:
  explicit Canvas(PdfPagesView& view) : QWidget(&view), view_(view) { setAutoFillBackground(false); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.fillRect(event->rect(), kDesk);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int index = 0; index < view_.pageRects_.size(); ++index) {
      const QRect page = view_.pageRects_.at(index);
      if (!page.intersects(event->rect())) continue;
      const QImage picture = view_.drawn_.value(index);
      if (picture.isNull()) {
        painter.fillRect(page, Qt::white);
      } else {
        painter.drawImage(page, picture);
      }
    }
  }

 private:
  PdfPagesView& view_;
};

PdfPagesView::PdfPagesView(QWidget* parent) : QScrollArea(parent), canvas_(new Canvas(*this)) {
  setObjectName(QStringLiteral("preview.pdf"));
  setWidget(canvas_);
  setWidgetResizable(false);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setFrameShape(QFrame::NoFrame);
  // The pages are reduced to the room's width, so only their length scrolls.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QPalette desk = palette();
  desk.setColor(QPalette::Window, kDesk);
  setPalette(desk);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Window);
}

void PdfPagesView::setDocument(std::shared_ptr<PdfDocument> document) {
  document_ = std::move(document);
  ++generation_;
  drawn_.clear();
  drawing_.clear();
  keepPages(0, -1);
  layoutPages();
  verticalScrollBar()->setValue(0);
  drawPagesInView();
}

void PdfPagesView::clear() {
  setDocument(nullptr);
}

void PdfPagesView::setRoom(const QSize& room) {
  if (room == room_) return;
  room_ = room;
  layoutPages();
  drawPagesInView();
}

int PdfPagesView::pageCount() const {
  return int(pageRects_.size());
}

QRect PdfPagesView::pageRect(int index) const {
  return pageRects_.value(index);
}

double PdfPagesView::pixelsPerPoint() const {
  return zoom_ * devicePixelRatioF();
}

double PdfPagesView::drawingScale(int index) const {
  const QSizeF points = document_->pageSizes().value(index);
  const double area = points.width() * points.height();
  const double scale = pixelsPerPoint();
  return area * scale * scale > kMostPixels ? std::sqrt(kMostPixels / area) : scale;
}

void PdfPagesView::keepPages(int first, int last) {
  const std::lock_guard lock(kept_->mutex);
  kept_->generation = generation_;
  kept_->first = first;
  kept_->last = last;
}

void PdfPagesView::layoutPages() {
  pageRects_.clear();
  if (!document_) {
    canvas_->resize(0, 0);
    return;
  }
  const QList<QSizeF>& sizes = document_->pageSizes();
  double widest = 0;
  for (const QSizeF& size : sizes) widest = std::max(widest, size.width());
  // The room left for a page once the gaps and a scroll bar beside it are taken.
  const int scrollBar = verticalScrollBar()->sizeHint().width();
  const double across = room_.width() - 2 * kGap - scrollBar;
  zoom_ = widest > 0 && across < widest ? std::max(0.1, across / widest) : 1.0;
  int top = kGap;
  int width = 0;
  for (const QSizeF& size : sizes) {
    const QSize shown(int(std::lround(size.width() * zoom_)), int(std::lround(size.height() * zoom_)));
    width = std::max(width, shown.width());
    pageRects_.append(QRect(QPoint(kGap, top), shown));
    top += shown.height() + kGap;
  }
  // Narrower pages stand centred under the widest.
  for (QRect& page : pageRects_) page.moveLeft(kGap + (width - page.width()) / 2);
  canvas_->resize(width + 2 * kGap, top);
  canvas_->update();
}

QSize PdfPagesView::fittingSize() const {
  const int scrollBar = verticalScrollBar()->sizeHint().width();
  const QSize content = canvas_->size();
  // A scroll bar takes its place beside the pages as soon as they are taller than the room.
  const bool scrolls = content.height() > room_.height();
  return QSize(content.width() + (scrolls ? scrollBar : 0), content.height()).boundedTo(room_);
}

bool PdfPagesView::event(QEvent* event) {
  // A window moved to a screen of another pixel ratio keeps its size in points, so neither a resize nor a
  // scroll tells of it: its pages, drawn for the other screen, would stay enlarged and blurred (or reduced).
  if (event->type() == QEvent::ScreenChangeInternal) drawPagesInView();
  return QScrollArea::event(event);
}

void PdfPagesView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  drawPagesInView();
}

void PdfPagesView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  drawPagesInView();
}

void PdfPagesView::drawPagesInView() {
  if (!document_) return;
  // Pages drawn for another scale or another screen's pixel ratio are drawn anew.
  if (pixelsPerPoint() != drawnAt_) {
    ++generation_;
    drawn_.clear();
    drawing_.clear();
    drawnAt_ = pixelsPerPoint();
  }
  const int top = verticalScrollBar()->value();
  const int height = std::max(1, viewport()->height());
  const QRect near(0, top - int(height * kDrawAhead), canvas_->width(), int(height * (1 + 2 * kDrawAhead)));
  const QRect kept(0, top - int(height * kKeepAround), canvas_->width(), int(height * (1 + 2 * kKeepAround)));
  // The pages lie one under the other, so those kept run from one index to another.
  int first = int(pageRects_.size());
  int last = -1;
  for (int index = 0; index < pageRects_.size(); ++index) {
    if (!pageRects_.at(index).intersects(kept)) continue;
    first = std::min(first, index);
    last = index;
  }
  keepPages(first, last);
  for (auto picture = drawn_.begin(); picture != drawn_.end();)
    picture = keeps(picture.key()) ? std::next(picture) : drawn_.erase(picture);
  auto draw = [](QPointer<PdfPagesView> view, std::shared_ptr<PdfDocument> document, int index, double scale,
                 quint64 generation) -> QCoro::Task<> {
    // Named first: g++ 12 destroys a lambda made inside a co_await expression twice.
    std::function<bool()> stillWanted = [kept = view->kept_, generation, index] {
      const std::lock_guard lock(kept->mutex);
      return kept->generation == generation && index >= kept->first && index <= kept->last;
    };
    std::optional<QImage> drawn = co_await PdfDocument::draw(document, index, scale, std::move(stillWanted));
    if (!view || view->generation_ != generation) co_return;
    view->drawing_.remove(index);
    // Skipped, and the reader has come back to it since: it is asked for again.
    if (!drawn) {
      if (view->keeps(index)) view->drawPagesInView();
      co_return;
    }
    // Scrolled far past while it was drawn: kept, it would stay until the reader scrolls again.
    if (drawn->isNull() || !view->keeps(index)) co_return;
    QImage picture = std::move(*drawn);
    picture.setDevicePixelRatio(scale / view->zoom_);
    view->drawn_.insert(index, picture);
    view->canvas_->update(view->pageRects_.value(index));
    Q_EMIT view->pageDrawn(index);
  };
  // In page order from the view's top, so the page being read comes first.
  for (int index = 0; index < pageRects_.size(); ++index) {
    if (!pageRects_.at(index).intersects(near) || drawn_.contains(index) || drawing_.contains(index)) continue;
    drawing_.insert(index);
    detachTask(draw(QPointer<PdfPagesView>(this), document_, index, drawingScale(index), generation_), lcApp,
               "drawing a page of a PDF");
  }
}

}  // namespace pm
