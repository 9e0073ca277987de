/*
 * Builds the popover that explains an item's failed upload: a title, an introduction worded for a
 * plain item, for a folder with failed files or for a folder that had nothing to send, and the
 * error messages below it. rebuildList clears and refills the list from the item's current errors.
 * It runs once at construction and again, followed by a resize, each time the item's notifier
 * reports errorsChanged. The width is fixed at 200 plus 10 padding on each side, so labels wrap
 * and only the height follows the content.
 */
#include "panel/UploadErrorPopover.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "core/Bucket.h"
#include "panel/PopoverStyle.h"

namespace pm {

namespace {

constexpr int kErrorContentWidth = 200;
constexpr int kErrorPadding = 10;

// Plain text keeps characters in names or messages from being read as markup, and word wrap lets
// long text fit the fixed width. The object name carries the label's role.
QLabel* wrappingLabel(const QString& text, const QString& role, TextEmphasis emphasis, QWidget* parent,
                      const QPalette& ground) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(role);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(bodyFont(parent->font()));
  styleLabel(*label, emphasis, ground);
  return label;
}

// Whether the errors are those of a folder that had no file to send: nothing but emptyFolder.
bool isEmptyFolder(const BucketItem::Errors& errors) {
  // A key whose list is empty makes the errors count as more than an empty folder.
  const auto onlyEmptyFolder = [](const QList<UploadError>& list) {
    return !list.isEmpty() && std::all_of(list.cbegin(), list.cend(), [](const UploadError& error) {
      return error.kind() == UploadError::Kind::emptyFolder;
    });
  };
  // An empty map is not an empty folder either, so such an item gets the ordinary wording.
  return !errors.isEmpty() && std::all_of(errors.cbegin(), errors.cend(), onlyEmptyFolder);
}

}  // namespace

UploadErrorPopover::UploadErrorPopover(std::shared_ptr<BucketItem> item, QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      itemNotifier_(item_->notifier()),
      list_(new QWidget(this)),
      listLayout_(new QVBoxLayout(list_)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(kErrorPadding, kErrorPadding, kErrorPadding, kErrorPadding);
  stack->setSpacing(0);

  auto* title = new QLabel(tr("Upload failed"), this);
  title->setObjectName(QStringLiteral("title"));
  title->setFont(headlineFont(font()));
  stack->addWidget(title);

  introduction_ =
      wrappingLabel(QString(), QStringLiteral("introduction"), TextEmphasis::secondary, this, palette());
  introduction_->setContentsMargins(0, 3, 0, 8);
  stack->addWidget(introduction_);

  listLayout_->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(list_);

  // 200 + 2 × 10 = 220 pixels.
  setFixedWidth(kErrorContentWidth + 2 * kErrorPadding);
  rebuildList();
  connect(itemNotifier_.get(), &BucketItemNotifier::errorsChanged, this, [this] {
    rebuildList();
    adjustSize();
  });
}

void UploadErrorPopover::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) restylePopoverText(*this);
  QWidget::changeEvent(event);
}

void UploadErrorPopover::rebuildList() {
  // Deleting each direct child also deletes its nested labels and takes it out of listLayout_, so
  // a rebuild starts from an empty list.
  for (QWidget* old : list_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete old;

  const BucketItem::Errors& errors = item_->errors();
  // A folder with no file to send in it fails as a whole, under its own name: no file of it failed.
  const bool folderUnsent = item_->isDirectory() && isEmptyFolder(errors);
  // A folder with any error other than emptyFolder is shown with its errors grouped under each
  // key.
  const bool filesOfAFolder = item_->isDirectory() && !folderUnsent;
  const QString name = item_->name();
  if (folderUnsent) {
    introduction_->setText(
        tr("Your folder named \"%1\" was not sent and gave the following error:").arg(name));
  } else if (filesOfAFolder) {
    introduction_->setText(tr("One or more files in your folder named \"%1\" have failed to upload and gave "
                              "the following errors:")
                               .arg(name));
  } else {
    introduction_->setText(
        tr("Your item named \"%1\" has failed to upload and gave the following error:").arg(name));
  }

  // The map keeps its keys in ascending order, which is the order the user reads them in.
  for (auto entry = errors.cbegin(); entry != errors.cend(); ++entry) {
    // For a plain item or an empty folder the messages go straight into the list, with no heading.
    QWidget* group = list_;
    QVBoxLayout* lines = listLayout_;
    // Each key gets its own group: its text in primary emphasis, then its messages below it with
    // no spacing.
    if (filesOfAFolder) {
      group = new QWidget(list_);
      lines = new QVBoxLayout(group);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(0);
      lines->addWidget(
          wrappingLabel(entry.key(), QStringLiteral("errorKey"), TextEmphasis::primary, group, palette()));
      listLayout_->addWidget(group);
    }
    // Every message under a key is shown in tertiary emphasis, in the order of the key's list.
    for (const UploadError& error : entry.value()) {
      lines->addWidget(wrappingLabel(error.message(), QStringLiteral("errorMessage"), TextEmphasis::tertiary,
                                     group, palette()));
    }
  }
}

}  // namespace pm
