/*
 * Shows the sign-in address and user code as plain, selectable text, with a button that opens the
 * sign-in page through the `openUrl` callback handed in at construction. `showCode` keeps the
 * whole code record in `shown_` and fills the two labels. On a click, `page` builds the URL from
 * that record, and the callback is called only when `page` returns a valid, non-empty web address.
 * Before the first `showCode`, `shown_` holds empty texts, so the button opens nothing.
 */
#include "SignInCodePanel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "views/FormRow.h"

namespace pm::settings {

SignInCodePanel::SignInCodePanel(std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : QWidget(parent), openUrl_(std::move(openUrl)) {
  setObjectName(QStringLiteral("account.signInCode"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  // The address is the page's plain one, which asks for the code; "Open in Browser" opens it filled in.
  auto* sentence =
      new QLabel(tr("No browser opened? Open this address in any browser and enter this code there:"));
  sentence->setObjectName(QStringLiteral("account.signInInstructions"));
  sentence->setWordWrap(true);
  makeCaption(sentence);
  column->addWidget(sentence);

  const auto selectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  address_ = new QLabel();
  address_->setObjectName(QStringLiteral("account.signInAddress"));
  address_->setTextFormat(Qt::PlainText);
  address_->setTextInteractionFlags(selectable);
  address_->setWordWrap(true);
  column->addWidget(address_);

  code_ = new QLabel();
  code_->setObjectName(QStringLiteral("account.signInUserCode"));
  code_->setTextFormat(Qt::PlainText);
  code_->setTextInteractionFlags(selectable);
  QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The code is drawn at 1.6 times the panel's own point size, for example 10 pt becomes 16 pt, so
  // it stands out from the address above it.
  monospaced.setPointSizeF(font().pointSizeF() * 1.6);
  monospaced.setWeight(QFont::DemiBold);
  code_->setFont(monospaced);
  column->addWidget(code_);
  row->addLayout(column, 1);

  open_ = new QPushButton(tr("Open in Browser"));
  open_->setObjectName(QStringLiteral("account.openSignInPage"));
  connect(open_, &QPushButton::clicked, this, [this] {
    // `page` returns an empty QUrl for any scheme other than http or https, so this check is what
    // keeps such a text from ever reaching `openUrl_`.
    if (const QUrl url = page(); url.isValid() && !url.isEmpty()) openUrl_(url);
  });
  row->addWidget(open_, 0, Qt::AlignVCenter);
}

void SignInCodePanel::showCode(const AccountState::SignInCode& code) {
  shown_ = code;
  // The label prefers the plain address and falls back to the complete one only when the service
  // sent no plain one.
  address_->setText(code.verificationUri.isEmpty() ? code.verificationUriComplete : code.verificationUri);
  code_->setText(code.userCode);
}

QUrl SignInCodePanel::page() const {
  // This is the reverse of the label's order: the complete address comes first, so the browser
  // opens the page with the code already filled in.
  const QString& text = shown_.verificationUriComplete.isEmpty() ? shown_.verificationUri
                                                                 : shown_.verificationUriComplete;
  // StrictMode makes text with characters a URL may not hold give an invalid URL instead of being
  // corrected; the click handler then skips it.
  const QUrl url(text, QUrl::StrictMode);
  // Only a web page: the text comes from the service by way of the shared preferences.
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return {};
  return url;
}

}  // namespace pm::settings
