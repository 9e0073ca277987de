/*
 * Checks every visible widget of a window for text that is cut, squeezed, wrapped without need or
 * too faint, and returns one readable line per problem. auditTexts grabs the window's pixels once,
 * then hands each visible widget owned by the window to a check for its kind. Labels are measured
 * against their room, their row and the colour actually under them. Buttons and combo boxes are
 * compared with their size hints, and line edits with the room their placeholder gets. The file
 * also supplies a light and a dark palette, a guard that swaps the application palette while it
 * lives, and a saver for 1x and 2x screenshots.
 */
#include "TextAudit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "support/TestSupport.h"
#include "views/FlowLabel.h"
#include "views/FormBox.h"
#include "platform/ReadableColour.h"

namespace pm::settings::test {

namespace {

// Names the widget by its object name, or by its class when it has none, followed by up to 60
// characters of its text, e.g. syncJoinSheet.field "ABC-123".
QString describe(const QWidget* widget, const QString& text) {
  const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                      : widget->objectName();
  return QStringLiteral("%1 \"%2\"").arg(name, text.left(60));
}

// AutoText counts as rich only when Qt's guess finds markup in the text; every other format but
// RichText is measured as plain.
bool isRich(const QLabel* label) {
  return label->textFormat() == Qt::RichText ||
         (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The width the label's text takes on one line.
int oneLineWidth(const QLabel* label) {
  // Rich text is laid out unwrapped in a margin-free document with the label's font, and its ideal
  // width is rounded up so a fraction never passes as fitting.
  if (isRich(label)) {
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    return int(std::ceil(document.idealWidth()));
  }
  // Flags of 0 mean no word wrap, so this is the width of the longest line; newlines in the text
  // still break.
  return label->fontMetrics().size(0, label->text()).width();
}

// The width of the widest piece of the label's text that cannot be broken over two lines.
int widestWordWidth(const QLabel* label) {
  if (!isRich(label)) {
    // A box one pixel wide forces a break at every space, so the bounding width is the widest
    // unbreakable word; the huge height keeps the text from running out of rows.
    const QRect narrowest(0, 0, 1, 1 << 20);
    return label->fontMetrics().boundingRect(narrowest, Qt::TextWordWrap, label->text()).width();
  }
  QTextDocument document;
  document.setDefaultFont(label->font());
  document.setDocumentMargin(0);
  document.setHtml(label->text());
  // A text width of 0 makes the document wrap at every chance it has, so its ideal width is its
  // widest word.
  document.setTextWidth(0);
  return int(std::ceil(document.idealWidth()));
}

int textRoom(const QLabel* label) {
  // A negative indent is Qt's automatic one and counts as none. Example: a 200 px contents rect
  // with margin 4 and indent -1 leaves 192 px.
  return label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
}

bool wraps(const QLabel* label) {
  if (!label->wordWrap()) return false;
  // Text that carries its own line breaks is meant to span lines, so it is not counted as wrapping
  // for want of room.
  const bool breaksOnItsOwn = label->text().contains(QLatin1Char('\n')) ||
                              label->text().contains(QLatin1String("<br"), Qt::CaseInsensitive) ||
                              label->text().contains(QLatin1String("<p"), Qt::CaseInsensitive);
  // The extra pixel forgives rounding between measures.
  return !breaksOnItsOwn && oneLineWidth(label) > textRoom(label) + 1;
}

// Leaves: what shows content of its own, whose children are part of it.
bool isLeaf(const QWidget* widget) {
  // A label, button, field or combo box is a leaf even when it has children; any other widget is a
  // leaf only when it has no child widgets.
  return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

// The span a leaf covers within `row`, in the row's coordinates: a label only where its text is.
std::pair<int, int> extent(const QWidget* leaf, const QWidget* row) {
  const QRect box(leaf->mapTo(row, QPoint(0, 0)), leaf->size());
  const auto* label = qobject_cast<const QLabel*>(leaf);
  // A wrapped or empty label, or any other widget, covers its whole box; a one-line label covers
  // only its text, placed by its alignment.
  if (!label || label->wordWrap() || label->text().isEmpty()) return {box.left(), box.right() + 1};
  const int used = std::min(oneLineWidth(label), box.width());
  // Example: a box from 0 to 200 holding 80 px of text gives 120 to 200 when right-aligned and 60
  // to 140 when centred.
  if (label->alignment() & Qt::AlignRight) return {box.right() + 1 - used, box.right() + 1};
  if (label->alignment() & Qt::AlignHCenter) {
    const int left = box.left() + (box.width() - used) / 2;
    return {left, left + used};
  }
  return {box.left(), box.left() + used};
}

void collectLeaves(const QWidget* widget, QList<const QWidget*>& leaves) {
  for (const QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Hidden widgets take no room, and separate windows are not part of the row.
    if (child->isHidden() || child->isWindow()) continue;
    if (isLeaf(child)) leaves.append(child);
    else collectLeaves(child, leaves);
  }
}

// The room left in the label's row beside what the row shows at the label's height.
int freeRoom(const QLabel* label) {
  const QWidget* row = label->parentWidget();
  // The row is the nearest ancestor below the window marked with the formRow property, or else the
  // label's own parent.
  for (const QWidget* up = row; up && !up->isWindow(); up = up->parentWidget()) {
    if (up->property("formRow").toBool()) {
      row = up;
      break;
    }
  }
  QRect inside = row->contentsRect();
  if (row->layout()) inside = inside.marginsRemoved(row->layout()->contentsMargins());
  const QRect band(label->mapTo(row, QPoint(0, 0)), label->size());
  QList<const QWidget*> leaves;
  collectLeaves(row, leaves);
  QList<std::pair<int, int>> used;
  for (const QWidget* leaf : leaves) {
    const QRect box(leaf->mapTo(row, QPoint(0, 0)), leaf->size());
    // Only leaves that share some of the label's height count, the label itself among them.
    if (box.bottom() < band.top() || box.top() > band.bottom()) continue;
    used.append(extent(leaf, row));
  }
  // Sorted by start, the spans are merged as they are summed, so overlapping leaves are not
  // counted twice and nothing outside the inside rect counts.
  std::sort(used.begin(), used.end());
  int covered = 0;
  int reach = inside.left();
  for (const auto& [from, to] : used) {
    const int start = std::max(from, reach);
    const int end = std::min(to, inside.right() + 1);
    if (end > start) covered += end - start;
    reach = std::max(reach, end);
  }
  // Example: inside 300 px wide with spans 0–100, 80–150 and 200–250 covers 100, 50 and 50 px,
  // leaving 100 free.
  return inside.width() - covered;
}

double opacityOf(const QWidget* widget) {
  double opacity = 1.0;
  // Opacity effects multiply down the chain: 0.5 on a parent and 0.8 on the widget give 0.4.
  for (const QWidget* up = widget; up; up = up->parentWidget()) {
    if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(up->graphicsEffect()))
      opacity *= effect->opacity();
  }
  return opacity;
}

// What paints the ground under `widget`: the first of it and its ancestors that fills its own.
QColor paintedGround(const QWidget* widget) {
  for (const QWidget* up = widget; up; up = up->parentWidget()) {
    // A FormBox paints its Base colour under its rows; otherwise the first widget that fills
    // itself, or the window, gives the ground.
    if (qobject_cast<const FormBox*>(up)) return up->palette().color(QPalette::Base);
    if (up->autoFillBackground() || up->isWindow()) return up->palette().color(up->backgroundRole());
  }
  return QApplication::palette().color(QPalette::Window);
}

// The colour most of the widget's area shows on screen: what its text is drawn on. A widget scrolled out
// of sight shows nothing on screen; its ground is then what paints under it.
QColor backgroundOf(const QWidget* widget, const QImage& screen, const QWidget& window) {
  // When any part of the widget is clipped, the grabbed pixels there belong to something else, so
  // the ground is taken from what paints under it instead.
  if (widget->visibleRegion().boundingRect() != widget->rect()) return paintedGround(widget);
  const QRect area = QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()).intersected(screen.rect());
  QHash<QRgb, int> counts;
  // Every pixel of the widget's area is counted, and the most frequent colour wins, since glyphs
  // usually cover less of a label than its ground does.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[screen.pixel(x, y)];
  }
  QRgb most = 0;
  int best = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > best) {
      best = it.value();
      most = it.key();
    }
  }
  return QColor::fromRgb(most);
}

void auditLabel(const QLabel* label, const QImage& screen, const QWidget& window, QStringList& problems) {
  const QString text = label->text();
  // A label holding only whitespace shows nothing that could be cut or faint.
  if (text.trimmed().isEmpty()) return;
  // Rich text is quoted as its plain text so that problem lines carry no markup.
  const QString who = describe(label, isRich(label) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
  if (!label->wordWrap() && oneLineWidth(label) > textRoom(label) + 1)
    problems.append(QStringLiteral("%1 is cut: %2 px wide for %3 px of text")
                        .arg(who)
                        .arg(textRoom(label))
                        .arg(oneLineWidth(label)));
  // A wrapped label is cut when it is shorter than the height its text needs at its width,
  // allowing one pixel.
  if (label->wordWrap() && label->height() + 1 < label->heightForWidth(label->width()))
    problems.append(QStringLiteral("%1 is cut: %2 px high for %3 px of text")
                        .arg(who)
                        .arg(label->height())
                        .arg(label->heightForWidth(label->width())));
  // A wrapped label narrower than one of its words cuts that word off at its edge.
  if (label->wordWrap() && widestWordWidth(label) > textRoom(label) + 1)
    problems.append(QStringLiteral("%1 is cut: %2 px wide for a word of %3 px")
                        .arg(who)
                        .arg(textRoom(label))
                        .arg(widestWordWidth(label)));
  if (wraps(label)) {
    // Example: 260 px of text in 200 px of room wants 60 px more; if the row has 80 px free, the
    // wrap was avoidable and is reported.
    const int wanted = oneLineWidth(label) - textRoom(label);
    const int room = freeRoom(label);
    if (room >= wanted)
      problems.append(QStringLiteral("%1 wraps while its row has %2 px free and it needs %3 more")
                          .arg(who)
                          .arg(room)
                          .arg(wanted));
  }
  // A disabled label is read in the Disabled colour group, as Qt draws it.
  const QPalette::ColorGroup group = label->isEnabled() ? QPalette::Active : QPalette::Disabled;
  const QColor background = backgroundOf(label, screen, window);
  QColor foreground = label->palette().color(group, label->foregroundRole());
  // Fading from opacity effects goes into the text's alpha before it is blended over the ground,
  // so faded text is judged as it appears.
  foreground.setAlphaF(float(foreground.alphaF() * opacityOf(label)));
  const QColor shown = composited(foreground, background);
  const double ratio = contrastRatio(shown, background);
  // The 0.01 margin keeps rounding in the ratio from failing colours made to meet the ratio
  // exactly.
  if (ratio < kTextContrast - 0.01)
    problems.append(QStringLiteral("%1 reads at %2:1 (%3 on %4)")
                        .arg(who)
                        .arg(ratio, 0, 'f', 2)
                        .arg(shown.name(), background.name()));
}

void auditElision(const QWidget* widget, const QString& text, QStringList& problems) {
  // Example: "Use a recovery…" with the tooltip "Use a recovery kit instead" is reported, because
  // the tooltip starts with the shown text minus its ellipsis and holds more.
  if (text.endsWith(QStringLiteral("…")) && widget->toolTip().startsWith(text.chopped(1)) &&
      widget->toolTip() != text)
    problems.append(QStringLiteral("%1 is cut short; the rest is only in its tooltip").arg(describe(widget, text)));
}

void auditButton(const QAbstractButton* button, QStringList& problems) {
  // A disabled button need not read in full, and a button without text has nothing to cut.
  if (button->text().isEmpty() || !button->isEnabled()) return;
  auditElision(button, button->text(), problems);
  if (button->width() + 1 < button->sizeHint().width())
    problems.append(QStringLiteral("%1 is squeezed: %2 px wide for %3")
                        .arg(describe(button, button->text()))
                        .arg(button->width())
                        .arg(button->sizeHint().width()));
}

void auditField(const QLineEdit* field, QStringList& problems) {
  const QString example = field->placeholderText();
  // The placeholder is shown only while the field is empty.
  if (!field->text().isEmpty() || example.isEmpty()) return;
  QStyleOptionFrame option;
  option.initFrom(field);
  // Only a framed field loses the style's frame width from its contents rect.
  option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
  const QMargins margins = field->textMargins();
  // QLineEdit keeps two pixels on either side of its text.
  const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() -
                   margins.left() - margins.right() - 4;
  const int wanted = field->fontMetrics().horizontalAdvance(example);
  // As the field cuts it: its own measure of the text, not the sum of the advances.
  if (field->fontMetrics().elidedText(example, Qt::ElideRight, room) != example)
    problems.append(QStringLiteral("%1's example is cut: %2 px of room for %3")
                        .arg(describe(field, example))
                        .arg(room)
                        .arg(wanted));
}

void auditChoice(const QComboBox* choice, QStringList& problems) {
  // With nothing chosen there is no text to squeeze.
  if (choice->currentText().isEmpty()) return;
  if (choice->width() + 1 < choice->sizeHint().width())
    problems.append(QStringLiteral("%1 is squeezed: %2 px wide for %3")
                        .arg(describe(choice, choice->currentText()))
                        .arg(choice->width())
                        .arg(choice->sizeHint().width()));
}

}  // namespace

QStringList auditTexts(QWidget& window) {
  // Lets pending layout and painting finish so that the grab and the geometry agree.
  pm::test::spin(std::chrono::milliseconds(20));
  const QImage screen = window.grab().toImage();
  QStringList problems;
  for (const QWidget* widget : window.findChildren<QWidget*>()) {
    // findChildren reaches every descendant; those hidden within the window or belonging to a
    // window of their own are skipped.
    if (!widget->isVisibleTo(&window) || widget->window() != &window) continue;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) auditLabel(label, screen, window, problems);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) auditButton(button, problems);
    else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) auditField(field, problems);
    else if (const auto* choice = qobject_cast<const QComboBox*>(widget)) auditChoice(choice, problems);
  }
  return problems;
}

QPalette lightPalette() { return QApplication::style()->standardPalette(); }

QPalette darkPalette() {
  // Much as a dark desktop theme paints its windows.
  const QColor window(0x24, 0x24, 0x24);
  const QColor base(0x1e, 0x1e, 0x1e);
  const QColor text(0xff, 0xff, 0xff);
  const QColor button(0x30, 0x30, 0x30);
  // The nine colours fill window text, button, light, dark, mid, text, bright text, base and
  // window, in that order.
  QPalette palette(text, button, button.lighter(130), button.darker(130), QColor(0x3a, 0x3a, 0x3a), text,
                   Qt::white, base, window);
  palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 128));
  palette.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
  palette.setColor(QPalette::ToolTipBase, button);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::AlternateBase, window.lighter(110));
  // Disabled text of all three kinds shares one grey.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, QColor(0x8a, 0x8a, 0x8a));
  return palette;
}

// The palette in force is kept so the destructor can put it back.
ApplicationPalette::ApplicationPalette(const QPalette& palette) : previous_(QApplication::palette()) {
  QApplication::setPalette(palette);
  // Lets widgets receive the palette change before the test reads their colours.
  pm::test::spin(std::chrono::milliseconds(10));
}

ApplicationPalette::~ApplicationPalette() {
  QApplication::setPalette(previous_);
  pm::test::spin(std::chrono::milliseconds(10));
}

void saveScreenshots(QWidget& window, const QString& name) {
  pm::test::spin(std::chrono::milliseconds(20));
  QDir().mkpath(pm::test::artifactsDirectory());
  const QDir folder(pm::test::artifactsDirectory());
  window.grab().save(folder.filePath(name + QLatin1String(".png")));
  // A pixmap twice the size at a device pixel ratio of 2 takes the same logical layout with twice
  // the detail.
  QPixmap doubled(window.size() * 2);
  doubled.setDevicePixelRatio(2.0);
  // The fill gives a ground to any area no widget paints, so it is not left transparent.
  doubled.fill(window.palette().color(QPalette::Window));
  window.render(&doubled);
  doubled.save(folder.filePath(name + QLatin1String("@2x.png")));
}

}  // namespace pm::settings::test
