#include "panel/PopoverStyle.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace pm {

QFont headlineFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(13);
  font.setWeight(QFont::Bold);
  return font;
}

QFont bodyFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  return font;
}

namespace {

QColor over(const QColor& text, double strength, const QColor& ground) {
  const auto mix = [&](double front, double back) { return front * strength + back * (1 - strength); };
  return QColor::fromRgbF(float(mix(text.redF(), ground.redF())), float(mix(text.greenF(), ground.greenF())),
                          float(mix(text.blueF(), ground.blueF())));
}

// Text the user must read to act needs this much contrast with its ground.
constexpr double kReadableContrast = 4.5;
// A button's text is fitted to the pixels of its bevel with room to spare: a style that shades the bevel
// one step otherwise must not take it below the readable contrast.
constexpr double kButtonTextContrast = 4.6;

// What each styled text was asked for, kept on the widget for restylePopoverText.
constexpr char kEmphasisProperty[] = "pmTextEmphasis";
constexpr char kButtonColourProperty[] = "pmButtonTextColour";

// `colour` moved towards white on dark grounds or black on light ones until it reads at `ratio` on every
// one of `grounds`.
QColor readableOnAll(const QColor& colour, const QList<QColor>& grounds, double ratio) {
  if (grounds.isEmpty()) return colour;
  double meanLuminance = 0;
  for (const QColor& ground : grounds) meanLuminance += relativeLuminance(ground);
  meanLuminance /= double(grounds.size());
  const QColor towards = meanLuminance < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
  const auto weakest = [&](const QColor& text) {
    double least = 21.0;
    for (const QColor& ground : grounds) least = std::min(least, contrastRatio(text, ground));
    return least;
  };
  double strength = 1.0;
  QColor text = colour;
  while (strength > 0.0 && weakest(text) < ratio) {
    strength = std::max(0.0, strength - 0.01);
    text = over(colour, strength, towards);
  }
  return text;
}

}  // namespace

void setReadableButtonText(QPushButton& button, const QColor& colour, const QPalette& ground) {
  button.setProperty(kButtonColourProperty, colour);
  QStyleOptionButton option;
  option.initFrom(&button);
  // The popover's palette as it is now: the button's own may not have heard of a switch of theme yet.
  option.palette = ground;
  option.rect = QRect(QPoint(0, 0), button.sizeHint());
  // The text stands across the middle of the button, as wide as it is and a line high.
  const QFontMetrics metrics(button.font());
  QRect text(0, 0, std::min(option.rect.width() - 4, metrics.horizontalAdvance(button.text()) + 2),
             std::min(option.rect.height() - 4, metrics.height()));
  text.moveCenter(option.rect.center());
  QList<QColor> behind;
  for (const bool hovered : {false, true}) {
    option.state.setFlag(QStyle::State_MouseOver, hovered);
    QImage bevel(option.rect.size(), QImage::Format_RGB32);
    bevel.fill(ground.color(QPalette::Window));
    {
      QPainter painter(&bevel);
      button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
    }
    for (int y = text.top(); y <= text.bottom(); ++y) {
      for (int x = text.left(); x <= text.right(); ++x) {
        const QColor pixel = bevel.pixelColor(x, y);
        if (!behind.contains(pixel)) behind << pixel;
      }
    }
  }
  QPalette palette = button.palette();
  palette.setColor(QPalette::ButtonText, readableOnAll(colour, behind, kButtonTextContrast));
  button.setPalette(palette);
}

void padButtonsEvenly(const QList<QPushButton*>& buttons, int rowWidth, int spacing) {
  if (buttons.isEmpty()) return;
  // Styles pad a text by a few pixels and then widen a short button to a least width, so a long text sat
  // tight in its bevel beside a short one with wide margins.
  QList<int> texts;
  int padding = 0;
  int room = rowWidth - spacing * int(buttons.size() - 1);
  for (const QPushButton* button : buttons) {
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    texts << text;
    padding = std::max(padding, (button->sizeHint().width() - text) / 2);
    room -= text;
  }
  padding = std::min(padding, room / (2 * int(buttons.size())));
  for (qsizetype index = 0; index < buttons.size(); ++index)
    buttons[index]->setMinimumWidth(texts[index] + 2 * padding);
}

void styleLabel(QLabel& label, TextEmphasis emphasis, const QPalette& ground) {
  label.setProperty(kEmphasisProperty, int(emphasis));
  const QColor text = ground.color(QPalette::WindowText);
  const QColor window = ground.color(QPalette::Window);
  double strength = 1.0;
  switch (emphasis) {
    case TextEmphasis::primary:
      break;
    case TextEmphasis::secondary:
      strength = 0.5;
      break;
    case TextEmphasis::tertiary:
      strength = 0.26;
      break;
  }
  // The softer strengths set the lines apart, but never below what reads well on this ground: the colour
  // moves towards the full text colour until it does.
  while (strength < 1.0 && contrastRatio(over(text, strength, window), window) < kReadableContrast) {
    strength = std::min(1.0, strength + 0.02);
  }
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, over(text, strength, window));
  label.setPalette(palette);
}

void restylePopoverText(QWidget& popover) {
  const QPalette ground = popover.palette();
  for (QLabel* label : popover.findChildren<QLabel*>()) {
    const QVariant emphasis = label->property(kEmphasisProperty);
    if (emphasis.isValid()) styleLabel(*label, TextEmphasis(emphasis.toInt()), ground);
  }
  for (QPushButton* button : popover.findChildren<QPushButton*>()) {
    const QVariant colour = button->property(kButtonColourProperty);
    if (colour.isValid()) setReadableButtonText(*button, colour.value<QColor>(), ground);
  }
}

}  // namespace pm
