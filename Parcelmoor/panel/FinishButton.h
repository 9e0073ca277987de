#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/PanelEdge.h"
#include "core/UploadError.h"
#include "panel/EasedValue.h"
#include "panel/PopoverWindow.h"

namespace pm {

class UploadSession;

// The round check-mark button that ends the open bucket. It shows itself once the session can finish,
// runs the bar's finish operation when pressed (without waiting for it) and shows a spinner, disabled,
// until the operation returns; it stays through the operation even when the session can no longer finish.
// A press that the session took up and that failed opens a popover beside the button with the reason;
// the next press closes it and tries again. Files given while the finish ran can hide the button as it
// fails: the popover then waits until the button shows again, since its text sends the user there.
class FinishButton final : public QAbstractButton {
  Q_OBJECT

 public:
  using FinishAction = std::function<QCoro::Task<>()>;

  static constexpr int kDiameter = 26;

  explicit FinishButton(FinishAction onFinish, QWidget* parent = nullptr);
  ~FinishButton() override;

  // The open bucket's session, or null when there is none. Followed until replaced.
  void setSession(std::shared_ptr<UploadSession> session);
  // A display offset added to the position the bar gives in placeAt().
  QSizeF offset() const { return offset_; }
  void setOffset(const QSizeF& offset);
  // Puts the button's top-left corner at `position` (parent coordinates) plus the offset.
  void placeAt(const QPoint& position);
  // Multiplies every animation's duration; 0 makes every change immediate.
  void setAnimationScale(double scale) { animationScale_ = scale; }
  // The panel's screen edge: the popover opens on the side facing into the screen.
  void setPanelEdge(PanelEdge edge) { edge_ = edge; }
  // What the popover's bubble keeps off (the bar, in the parent's coordinates); its arrow reaches across.
  void setKeepClear(const QRect& area) { keepClear_ = area; }

  bool isFinishing() const { return finishing_; }
  bool isHovering() const { return hovering_; }
  // Whether the button is on screen (or coming): while finishing, or when the session can finish.
  bool isShown() const { return shown_; }
  // Why the last press failed, while the user has not dismissed it.
  PopoverWindow* failurePopover() const { return failure_.data(); }
  // Closes the popover of the last failed press, and drops one still waiting for the check mark: what
  // it says no longer holds.
  void forgetFailure();

  // The button's action.
  void finish();

  QSize sizeHint() const override;

 Q_SIGNALS:
  void finishingChanged(bool finishing);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QCoro::Task<> runFinish();
  void setFinishing(bool finishing);
  void refresh();
  void showFailure(const UploadError& error);
  void closeFailure();
  std::chrono::milliseconds scaled(int milliseconds) const;

  FinishAction onFinish_;
  std::shared_ptr<UploadSession> session_;
  QList<QMetaObject::Connection> sessionConnections_;
  QSizeF offset_;
  PanelEdge edge_ = PanelEdge::left;
  QRect keepClear_;
  QPointer<PopoverWindow> failure_;
  // A failure of the last press not shown yet, because the button was not there to point at.
  std::optional<UploadError> heldFailure_;
  QPoint position_;
  double animationScale_ = 1.0;
  bool finishing_ = false;
  bool hovering_ = false;
  bool shown_ = false;
  EasedValue hoverLevel_;
  EasedValue appearance_;
  QImage shadow_;
  QTimer spinnerTimer_;
  int spinnerPhase_ = 0;
};

}  // namespace pm
