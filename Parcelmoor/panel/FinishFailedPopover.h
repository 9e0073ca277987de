#pragma once

#include <QWidget>

namespace pm {

class UploadError;

// Says why the bucket could not be finished, beside the button the user pressed: the error, and that the
// bucket stays open so that the next press tries again.
class FinishFailedPopover final : public QWidget {
  Q_OBJECT

 public:
  explicit FinishFailedPopover(const UploadError& error, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
};

}  // namespace pm
