#include "panel/FinishFailedPopover.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/UploadError.h"
#include "panel/PopoverStyle.h"

namespace pm {

namespace {

// As wide as the popover of a failed item, which it stands beside in the user's mind.
constexpr int kContentWidth = 200;
constexpr int kPadding = 10;

}  // namespace

FinishFailedPopover::FinishFailedPopover(const UploadError& error, bool mayBeFinished, QWidget* parent)
    : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(0);

  auto* title = new QLabel(tr("Finishing failed"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(headlineFont(font()));
  stack->addWidget(title);

  struct Line {
    const char* role;
    QString text;
    TextEmphasis emphasis;
    QMargins margins;
  };
  const Line lines[] = {
      {"introduction", tr("Your bucket could not be finished and gave the following error:"), TextEmphasis::secondary,
       QMargins(0, 3, 0, 8)},
      // The reason is what the user came for: it reads as strongly as the title.
      {"reason", error.message(), TextEmphasis::primary, QMargins()},
      // Only the service knows whether it is still open, and files added since may be left out of it.
      {"retry",
       mayBeFinished ? tr("The service may have finished it all the same, without the files added since. Press "
                          "the check mark to ask for its link.")
                     : tr("It stays open with all its files. Press the check mark to try again."),
       TextEmphasis::secondary, QMargins(0, 8, 0, 0)},
  };
  for (const Line& line : lines) {
    auto* label = new QLabel(line.text, this);
    label->setObjectName(QLatin1String(line.role));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(bodyFont(font()));
    label->setContentsMargins(line.margins);
    styleLabel(*label, line.emphasis, palette());
    stack->addWidget(label);
  }
  setFixedWidth(kContentWidth + 2 * kPadding);
}

void FinishFailedPopover::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) restylePopoverText(*this);
  QWidget::changeEvent(event);
}

}  // namespace pm
