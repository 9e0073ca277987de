#pragma once

#include <QColor>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

namespace pm::test {

// Writes a one-page PDF whose page is filled with `colour`: a document the desktop's thumbnailer renders.
inline void writePdf(const QString& path, const QColor& colour) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A6));
  QPainter painter(&writer);
  painter.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), colour);
}

// Writes a PDF of A4 pages, one per colour, each filled to its edges with its colour, with a line of black
// text and, below it, black and white bars one point wide each across the page's middle band (a picture
// drawn too coarse for the screen shows the bars grey).
inline void writePdfPages(const QString& path, const QList<QColor>& pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  // One unit a point, so the bars fall on whole points.
  writer.setResolution(72);
  QPainter painter(&writer);
  for (qsizetype index = 0; index < pages.size(); ++index) {
    if (index > 0) writer.newPage();
    const QRect page(QPoint(0, 0), QSize(writer.width(), writer.height()));
    painter.fillRect(page, pages.at(index));
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.drawText(QPoint(72, 96), QStringLiteral("Page %1: body text of eleven points, as a letter has it.")
                                         .arg(index + 1));
    const QRect bars(72, page.height() / 2 - 20, 200, 40);
    painter.fillRect(bars, Qt::white);
    for (int x = bars.left(); x < bars.right(); x += 2) painter.fillRect(QRect(x, bars.top(), 1, bars.height()), Qt::black);
  }
}

}  // namespace pm::test
