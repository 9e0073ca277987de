/*
 * Builds the join sheet as a header, a centred input field, a waiting row with a spinner, a
 * link-like mode switch and a footer button. Two flags drive the whole sheet. `joining_` locks the
 * field, shows the waiting row and hides the switch. `recovering_` chooses the texts, the font,
 * the length the input must reach and which callback receives it. `showReadiness` re-derives
 * whether the button is enabled after every keystroke, mode change and change of `joining_`. The
 * colours sit in style sheets, so they are written again whenever the palette or theme changes.
 */
#include "SyncJoinSheet.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ReadableColour.h"
#include "sync/SyncCode.h"
#include "sync/SyncKey.h"
#include "views/Spinner.h"

namespace pm::settings {

namespace {

// These are pixel sizes: the short pairing code is drawn large, and the longer sync key smaller so
// it fits the same field.
constexpr int kCodeFontSize = 30;
constexpr int kKeyFontSize = 17;

}  // namespace

SyncJoinSheet::SyncJoinSheet(bool joining, Submit onSubmit, Submit onRecover, std::function<void()> onCancel,
                             QWidget* parent)
    : PairingSheet(std::move(onCancel), parent),
      joining_(joining),
      onSubmit_(std::move(onSubmit)),
      onRecover_(std::move(onRecover)) {
  setObjectName(QStringLiteral("syncJoinSheet"));
  title_ = new QLabel();
  sentence_ = makeNote(QString());
  addHeader(title_, sentence_);

  field_ = new QLineEdit();
  field_->setObjectName(QStringLiteral("syncJoinSheet.field"));
  field_->setAccessibleName(tr("Code"));
  field_->setAlignment(Qt::AlignCenter);
  field_->setFrame(false);
  connect(field_, &QLineEdit::textChanged, this, &SyncJoinSheet::showReadiness);
  auto* fieldRow = new QVBoxLayout();
  fieldRow->setContentsMargins(24, 18, 24, 18);
  fieldRow->addWidget(field_);
  body()->addLayout(fieldRow);

  waiting_ = new QWidget();
  waiting_->setObjectName(QStringLiteral("syncJoinSheet.waiting"));
  auto* waitingRow = new QHBoxLayout(waiting_);
  waitingRow->setContentsMargins(0, 0, 0, 0);
  waitingRow->setSpacing(8);
  waitingRow->addStretch(1);
  waitingRow->addWidget(new Spinner(14));
  auto* note = makeNote(tr("Waiting for the other device\u2026"));
  note->setWordWrap(false);
  waitingRow->addWidget(note);
  waitingRow->addStretch(1);

  modeSwitch_ = new QPushButton();
  modeSwitch_->setObjectName(QStringLiteral("syncJoinSheet.modeSwitch"));
  modeSwitch_->setFlat(true);
  modeSwitch_->setAutoDefault(false);
  modeSwitch_->setCursor(Qt::PointingHandCursor);
  // Toggling the mode goes through `setRecovering`, which empties the field, so a half-typed code
  // is never measured as a key.
  connect(modeSwitch_, &QPushButton::clicked, this, [this] { setRecovering(!recovering_); });

  auto* below = new QVBoxLayout();
  below->setContentsMargins(0, 0, 0, 18);
  below->addWidget(waiting_);
  below->addWidget(modeSwitch_, 0, Qt::AlignHCenter);
  body()->addLayout(below);

  join_ = new QPushButton();
  join_->setObjectName(QStringLiteral("syncJoinSheet.join"));
  connect(join_, &QPushButton::clicked, this, &SyncJoinSheet::submit);
  addFooter(join_);

  // All widgets exist by now, so the guard in `styleColours` passes. `showMode` and `setJoining`
  // then set the texts, visibility and button state from the two flags.
  styleColours();
  showMode();
  setJoining(joining);
}

void SyncJoinSheet::changeEvent(QEvent* event) {
  PairingSheet::changeEvent(event);
  // The colours are written out in style sheets: a new palette (the desktop turned light or dark while the
  // sheet is open) writes them again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) styleColours();
}

void SyncJoinSheet::styleColours() {
  // A palette event that arrives before these widgets are built is skipped; the constructor styles
  // them once they exist.
  if (!field_ || !modeSwitch_) return;
  const QPalette colours = palette();
  const QColor window = colours.color(QPalette::Window);
  field_->setStyleSheet(
      QStringLiteral("QLineEdit { background: %1; border-radius: 10px; padding: 12px 8px; }")
          .arg(window.darker(108).name()));
  // A theme the user chose may draw its links for another ground than the sheet's.
  modeSwitch_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }")
                                 .arg(readableOn(colours.color(QPalette::Link), window).name()));
}

void SyncJoinSheet::setJoining(bool joining) {
  joining_ = joining;
  // Only the field is locked here; its text is kept, so a code typed before pairing started is
  // still there when `joining_` turns false.
  field_->setEnabled(!joining_);
  waiting_->setVisible(joining_);
  modeSwitch_->setVisible(!joining_);
  showReadiness();
}

void SyncJoinSheet::setRecovering(bool recovering) {
  recovering_ = recovering;
  field_->clear();
  showMode();
}

bool SyncJoinSheet::isReady() const {
  // Only the normalised text is measured, so characters that `SyncCode::normalize` changes or
  // drops do not count toward the length.
  const int wanted = recovering_ ? kSyncKeyLength : SyncCode::kPairingCodeLength;
  return SyncCode::normalize(field_->text()).size() == wanted;
}

void SyncJoinSheet::submit() {
  // Return reaches the default button only while it is enabled; a direct call is held to the same rule.
  if (joining_ || !isReady()) return;
  const QString normalized = SyncCode::normalize(field_->text());
  // The current mode picks the callback, and an empty callback makes the submit do nothing.
  const Submit& deliver = recovering_ ? onRecover_ : onSubmit_;
  if (deliver) deliver(normalized);
}

void SyncJoinSheet::showMode() {
  setWindowTitle(recovering_ ? tr("Restore sync") : tr("Join sync"));
  title_->setText(recovering_ ? tr("Restore sync") : tr("Join sync"));
  sentence_->setText(
      recovering_ ? tr("Enter the sync key from your recovery kit. It unlocks the apps this account synced.")
                  : tr("On a device that already syncs, click Connect Another Device and type the code it "
                       "shows."));
  field_->setPlaceholderText(recovering_ ? QStringLiteral("XXXX-XXXX-XXXX-XXXX-XXXX")
                                         : QStringLiteral("ABC-123"));
  QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  monospaced.setPixelSize(recovering_ ? kKeyFontSize : kCodeFontSize);
  monospaced.setWeight(QFont::DemiBold);
  field_->setFont(monospaced);
  modeSwitch_->setText(recovering_ ? tr("Enter a code instead\u2026")
                                   : tr("Use a recovery kit instead\u2026"));
  join_->setText(recovering_ ? tr("Restore") : tr("Join"));
  showReadiness();
}

void SyncJoinSheet::showReadiness() {
  // This is the same condition `submit` checks, so the button and a direct call always agree.
  join_->setEnabled(!joining_ && isReady());
}

}  // namespace pm::settings
