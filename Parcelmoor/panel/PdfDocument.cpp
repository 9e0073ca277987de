#include "panel/PdfDocument.h"

#include <QThreadPool>

#include <poppler-qt6.h>

#include "platform/Async.h"

namespace pm {

namespace {

// Poppler sets up its global state with the first document a process opens and is not safe for two
// documents opened at once: every call into it goes through this one thread.
QThreadPool& popplerThread() {
  static QThreadPool* const pool = [] {
    auto* made = new QThreadPool();
    made->setMaxThreadCount(1);
    addWorkerPoolEnd([made] { made->waitForDone(); });
    return made;
  }();
  return *pool;
}

}  // namespace

PdfDocument::~PdfDocument() {
  // Letting go of the last document also takes poppler's global state down, which must not happen beside
  // a document being opened: the document goes on the thread where everything of poppler's happens.
  if (Poppler::Document* const document = document_.release())
    popplerThread().start([document] { delete document; });
}

QCoro::Task<std::shared_ptr<PdfDocument>> PdfDocument::open(QString path) {
  // Named first: g++ 12 destroys a lambda made inside a co_await expression twice.
  auto opening = [path]() -> std::shared_ptr<PdfDocument> {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() <= 0) return nullptr;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    std::shared_ptr<PdfDocument> opened(new PdfDocument());
    for (int index = 0; index < document->numPages(); ++index) {
      const std::unique_ptr<Poppler::Page> page = document->page(index);
      const QSizeF size = page ? page->pageSizeF() : QSizeF();
      // A page poppler cannot measure keeps its place at the size of a common page.
      opened->pageSizes_.append(size.isValid() && !size.isEmpty() ? size : QSizeF(595, 842));
    }
    opened->document_ = std::move(document);
    return opened;
  };
  co_return co_await runOnWorker(popplerThread(), std::move(opening));
}

QCoro::Task<std::optional<QImage>> PdfDocument::draw(std::shared_ptr<PdfDocument> document, int index,
                                                     double pixelsPerPoint, std::function<bool()> stillWanted) {
  auto drawing = [document, index, pixelsPerPoint,
                  stillWanted = std::move(stillWanted)]() -> std::optional<QImage> {
    if (!stillWanted()) return std::nullopt;
    return document->drawNow(index, pixelsPerPoint);
  };
  co_return co_await runOnWorker(popplerThread(), std::move(drawing));
}

QImage PdfDocument::drawNow(int index, double pixelsPerPoint) {
  const std::unique_ptr<Poppler::Page> page = document_->page(index);
  if (!page) return {};
  // Poppler's resolution is in dots per inch, and a point is a 72nd of an inch.
  const double dotsPerInch = 72.0 * pixelsPerPoint;
  return page->renderToImage(dotsPerInch, dotsPerInch);
}

}  // namespace pm
