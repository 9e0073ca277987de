/*
 * Builds the popover for an item held back as sensitive: a bold title, a wrapped explanation
 * naming the item, and a row with Upload Anyway and Remove buttons. Their clicks are passed on as
 * the uploadRequested and removeRequested signals. The width is fixed, Return or Enter acts as
 * Upload Anyway, and the text is styled again when the palette changes.
 */
#include "panel/SensitiveFilePopover.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Bucket.h"
#include "panel/PopoverStyle.h"

namespace pm {

namespace {

constexpr int kSensitiveContentWidth = 220;
constexpr int kSensitivePadding = 10;

}  // namespace

SensitiveFilePopover::SensitiveFilePopover(const BucketItem& item, QWidget* parent)
    : QWidget(parent), upload_(new QPushButton(tr("Upload Anyway"), this)), remove_(new QPushButton(tr("Remove"), this)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kSensitivePadding, kSensitivePadding, kSensitivePadding, kSensitivePadding);
  stack->setSpacing(0);

  auto* title = new QLabel(tr("Sensitive file"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(headlineFont(font()));
  stack->addWidget(title);

  auto* explanation = new QLabel(
      tr("\"%1\" looks like it holds sensitive data, keys or credentials. It is waiting for approval before being "
         "uploaded.")
          .arg(item.name()),
      this);
  explanation->setObjectName(QStringLiteral("explanation"));
  // Plain text, so an item name holding markup such as "<b>" is shown as typed, not rendered.
  explanation->setTextFormat(Qt::PlainText);
  explanation->setWordWrap(true);
  explanation->setFont(bodyFont(font()));
  explanation->setContentsMargins(0, 3, 0, 10);
  styleLabel(*explanation, TextEmphasis::secondary, palette());
  stack->addWidget(explanation);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  // Upload is the default button: it is the one drawn as the action that Return takes.
  upload_->setDefault(true);
  // The destructive choice reads as such, as the platform's destructive buttons do, and as well as the
  // other texts on the button's ground of a light or a dark theme.
  setReadableButtonText(*remove_, QColor(0xd7, 0x26, 0x1e), palette());
  row->addWidget(upload_);
  row->addWidget(remove_);
  row->addStretch();
  stack->addLayout(row);
  padButtonsEvenly({upload_, remove_}, kSensitiveContentWidth, row->spacing());

  // 220 of content plus 10 of padding on each side makes the popover 240 wide.
  setFixedWidth(kSensitiveContentWidth + 2 * kSensitivePadding);
  connect(upload_, &QPushButton::clicked, this, &SensitiveFilePopover::uploadRequested);
  connect(remove_, &QPushButton::clicked, this, &SensitiveFilePopover::removeRequested);
}

void SensitiveFilePopover::keyPressEvent(QKeyEvent* event) {
  // Both the main Return key and the keypad's Enter send the item. Any other key goes on to
  // QWidget.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    upload_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SensitiveFilePopover::changeEvent(QEvent* event) {
  // Styles picked from the palette at construction would stay stale after a theme switch.
  if (event->type() == QEvent::PaletteChange) restylePopoverText(*this);
  QWidget::changeEvent(event);
}

}  // namespace pm
