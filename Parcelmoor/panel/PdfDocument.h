#pragma once

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace Poppler {
class Document;
}

namespace pm {

// A PDF read and drawn by poppler on a thread of its own: opening a long document or drawing a page full of
// detail takes longer than a frame. Documents are opened, drawn and let go of one at a time, in the order
// asked, on that one thread.
class PdfDocument final {
 public:
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // The document at `path`; none when it is no PDF poppler reads, has no pages or is locked by a password.
  static QCoro::Task<std::shared_ptr<PdfDocument>> open(QString path);

  // Each page's size in points, in page order.
  const QList<QSizeF>& pageSizes() const { return pageSizes_; }

  // Page `index` drawn at `pixelsPerPoint` device pixels per point; a null image where poppler drew none.
  // Nothing when `stillWanted`, asked on the drawing thread when the page's turn comes, says it is no
  // longer wanted (the reader scrolled far past it while it waited behind others).
  static QCoro::Task<std::optional<QImage>> draw(std::shared_ptr<PdfDocument> document, int index,
                                                 double pixelsPerPoint, std::function<bool()> stillWanted);

 private:
  PdfDocument() = default;
  QImage drawNow(int index, double pixelsPerPoint);

  std::unique_ptr<Poppler::Document> document_;
  QList<QSizeF> pageSizes_;
};

}  // namespace pm
