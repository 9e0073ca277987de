#pragma once

#include <QWidget>

namespace pm {

class UploadError;

// Says why the bucket could not be finished, beside the button the user pressed: the error, and that the
// bucket stays open so that the next press tries again; or, when the service may have finished it all the
// same (`mayBeFinished`), that the next press asks for what it became.
class FinishFailedPopover final : public QWidget {
  Q_OBJECT

 public:
  FinishFailedPopover(const UploadError& error, bool mayBeFinished, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
};

}  // namespace pm
