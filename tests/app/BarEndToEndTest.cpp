#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include <algorithm>

#include <gtest/gtest.h>

#include "AgentRig.h"
#include "core/AccountState.h"
#include "panel/FinishButton.h"
#include "panel/ItemTile.h"
#include "panel/PopoverWindow.h"
#include "panel/UnconstrainedPanel.h"
#include "panel/UploadPanel.h"
#include "panel/UploadPanelView.h"
#include "platform/SoundPlayer.h"
#include "support/FailedServiceAnswers.h"
#include "support/FakeServiceBuckets.h"
#include "support/ServiceHarness.h"
#include "upload/BucketStore.h"
#include "upload/ParcelmoorUploader.h"
#include "upload/UploadSession.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// The agent with the real panel and the own service's uploader against the fake service.
class BarEndToEndTest : public ::testing::Test {
 protected:
  BarEndToEndTest() : buckets(rig.service) {
    panel.setBarServices(
        {&rig.clock, nullptr, nullptr, &rig.notifications, &rig.defaults, &sounds, nullptr, &rig.signals});
    rig.panelControl = &panel;
    rig.makeUploader = [this](const UploaderConfig&) {
      return std::make_unique<ParcelmoorUploader>(rig.network, rig.api);
    };
    rig.signIn();
    rig.storeConnections({UploaderConfig(UploaderConfig::Kind::parcelmoor)});
    rig.launch();
  }

  void sendBatch(const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) paths << rig.writeFile(name, QByteArray(100, 'x') + name.toUtf8());
    rig.writeBatch(paths);
    rig.delegate->drainInbox();
  }
  bool panelShown() {
    return panel.window() && panel.window()->isVisible() && panel.presentation().visible();
  }
  // The check mark of a bucket holding `names`, once it is shown.
  FinishButton* finishButtonOf(const QStringList& names) {
    sendBatch(names);
    if (!test::runUntil([&] { return panelShown(); })) return nullptr;
    panel.view()->setAnimationScale(0);
    FinishButton& button = panel.view()->finishButton();
    return test::runUntil([&] { return button.isShown(); }) ? &button : nullptr;
  }
  // What the open popover of a failed finish says in its text `role`.
  static QString failureText(const FinishButton& button, const char* role) {
    const QLabel* label =
        button.failurePopover() ? button.failurePopover()->findChild<QLabel*>(QLatin1String(role)) : nullptr;
    return label ? label->text() : QString();
  }

  test::AgentRig rig;
  test::FakeServiceBuckets buckets;
  RecordingSoundPlayer sounds;
  UploadPanel panel{UploadPanel::Timings{40ms, 5ms}};
};

TEST_F(BarEndToEndTest, ABatchIsUploadedFinishedToTheClipboardAndTheNextBatchBringsThePanelBack) {
  sendBatch({QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.txt")});
  ASSERT_TRUE(test::runUntil([&] { return panelShown(); }));
  UploadPanelView& view = *panel.view();
  view.setAnimationScale(0);
  ASSERT_TRUE(test::runUntil([&] { return view.tiles().size() == 3; }));
  ASSERT_TRUE(test::runUntil([&] { return view.finishButton().isShown(); })) << "all three uploaded";
  for (ItemTile* tile : view.tiles())
    EXPECT_EQ(tile->item()->state().kind(), BucketItem::State::Case::uploaded)
        << tile->item()->name().toStdString();
  EXPECT_EQ(sounds.played, QStringList{QStringLiteral("complete")});

  view.finishButton().click();
  ASSERT_TRUE(test::runUntil([&] { return !panel.window()->isVisible(); })) << "slid out and ordered out";
  ASSERT_EQ(buckets.buckets().size(), 1);
  EXPECT_TRUE(buckets.buckets().first().sealed);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), buckets.shareUrl(buckets.buckets().first().id).toString());
  EXPECT_FALSE(rig.delegate->store().session());
  EXPECT_TRUE(view.tiles().isEmpty());
  EXPECT_FALSE(view.hasKeyMonitor());

  sendBatch({QStringLiteral("four.txt")});
  ASSERT_TRUE(test::runUntil([&] { return panelShown(); })) << "the panel comes back for the new bucket";
  ASSERT_TRUE(test::runUntil([&] { return view.tiles().size() == 1; }));
  EXPECT_TRUE(view.hasKeyMonitor());
  ASSERT_TRUE(test::runUntil([&] { return buckets.buckets().size() == 2; })) << "a new bucket";
  EXPECT_TRUE(test::runUntil([&] { return view.tiles().first()->status().isFinished; }))
      << "the file sent after the finish leaves the in-flight look once uploaded too";
}

// Signed out in Settings while a bucket is open, one more file sent: the press of the check mark fails,
// and the button says why beside it. Signed in again through the agent, the popover's reason no longer
// holds and it goes; the next press finishes the bucket.
TEST_F(BarEndToEndTest, AFinishThatFailsSignedOutSaysWhyAndTheNextPressSignedInFinishes) {
  FinishButton* const shown = finishButtonOf({QStringLiteral("one.txt")});
  ASSERT_TRUE(shown);
  FinishButton& button = *shown;
  UploadPanelView& view = *panel.view();

  rig.signals.postDarwinNotification(QStringLiteral("com.wrenfold.Parcelmoor.signOut"));
  ASSERT_TRUE(test::runUntil([&] { return rig.service.count("POST", QStringLiteral("auth/sign-out")) == 1; }));
  sendBatch({QStringLiteral("two.txt")});
  ASSERT_TRUE(test::runUntil([&] { return view.tiles().size() == 2 && button.isShown(); }))
      << "the file sent signed out failed";
  QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
  button.click();
  ASSERT_TRUE(test::runUntil([&] { return button.failurePopover() != nullptr; }));
  EXPECT_EQ(failureText(button, "reason"), QStringLiteral("Sign in to your Parcelmoor account first."));
  EXPECT_EQ(failureText(button, "retry"),
            QStringLiteral("It stays open with all its files. Press the check mark to try again."))
      << "refused, the seal did nothing";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
  EXPECT_FALSE(buckets.buckets().first().sealed);
  EXPECT_TRUE(button.isShown());

  // As Settings asks the agent to sign in; the user approves the code in the browser.
  rig.service.setCodeTiming(900, 1);
  rig.service.setApproval(test::FakeService::Approval::approved);
  rig.signals.postDarwinNotification(QStringLiteral("com.wrenfold.Parcelmoor.signIn"));
  ASSERT_TRUE(test::runUntil([&] { return !button.failurePopover(); })) << "closed once signed in";
  EXPECT_EQ(AccountState::load(rig.defaults).kind(), AccountState::Case::signedIn);
  EXPECT_TRUE(button.isShown());
  button.click();
  ASSERT_TRUE(test::runUntil([&] { return !panel.window()->isVisible(); })) << "finished and slid out";
  EXPECT_TRUE(buckets.buckets().first().sealed);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), buckets.shareUrl(buckets.buckets().first().id).toString());
}

// The service seals the bucket but its answer never arrives: the popover cannot say the bucket stays open,
// and says instead that it may be finished; the next press gets the link.
TEST_F(BarEndToEndTest, AFinishWhoseAnswerIsLostSaysTheBucketMayBeFinishedAndTheNextPressGetsTheLink) {
  ParcelmoorAPI::Options options = test::ServiceHarness::optionsFor(rig.service);
  options.timeout = 1s;
  ParcelmoorAPI impatient(rig.network, rig.keychain, options);
  rig.makeUploader = [&](const UploaderConfig&) {
    return std::make_unique<ParcelmoorUploader>(rig.network, impatient);
  };
  FinishButton* const shown = finishButtonOf({QStringLiteral("one.txt")});
  ASSERT_TRUE(shown);
  FinishButton& button = *shown;
  const QString bucket = buckets.buckets().first().id;
  const QString seal = QStringLiteral("buckets/%1/seal").arg(bucket);
  // Both tries (a timed-out request is sent once more) are answered only after the agent gave up.
  rig.service.delayNext("POST", seal, 2500ms);
  rig.service.delayNext("POST", seal, 2500ms);
  QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));

  button.click();
  ASSERT_TRUE(test::runUntil([&] { return button.failurePopover() != nullptr; }));
  EXPECT_EQ(failureText(button, "reason"), QStringLiteral("The request timed out."));
  EXPECT_EQ(failureText(button, "retry"),
            QStringLiteral("The service may have finished it all the same, without the files added since. Press "
                           "the check mark to ask for its link."));
  ASSERT_TRUE(test::runUntil([&] { return buckets.bucket(bucket)->sealed; })) << "the seal took effect";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));

  button.click();
  ASSERT_TRUE(test::runUntil([&] { return !panel.window()->isVisible(); })) << "finished and slid out";
  EXPECT_EQ(QGuiApplication::clipboard()->text(), buckets.shareUrl(bucket).toString());
}

// Who answered a failed seal decides what the popover says: the service's own refusal left the bucket open;
// any other answer (a gateway's page, one the service did not write, a cut connection) may have come after
// the service sealed. Either way the next press gets the link.
TEST_F(BarEndToEndTest, WhoAnsweredAFailedFinishDecidesWhatThePopoverSays) {
  const QString staysOpen = QStringLiteral("It stays open with all its files. Press the check mark to try again.");
  const QString mayBeFinished = QStringLiteral(
      "The service may have finished it all the same, without the files added since. Press the check mark to ask "
      "for its link.");
  int bucketNumber = 0;
  for (const test::FailedServiceAnswer& row : test::failedServiceAnswers()) {
    SCOPED_TRACE(row.name);
    FinishButton* const shown = finishButtonOf({QStringLiteral("bucket %1.txt").arg(++bucketNumber)});
    ASSERT_TRUE(shown);
    FinishButton& button = *shown;
    const QString bucket = buckets.buckets().last().id;
    rig.service.script("POST", QStringLiteral("buckets/%1/seal").arg(bucket), row.reply);

    button.click();
    ASSERT_TRUE(test::runUntil([&] { return button.failurePopover() != nullptr; }));
    EXPECT_EQ(failureText(button, "retry").toStdString(),
              (row.refusedByService ? staysOpen : mayBeFinished).toStdString());
    EXPECT_EQ(buckets.bucket(bucket)->sealed, row.serviceActs);

    button.click();
    ASSERT_TRUE(test::runUntil([&] { return !panel.window()->isVisible(); })) << "finished and slid out";
    EXPECT_EQ(QGuiApplication::clipboard()->text(), buckets.shareUrl(bucket).toString());
  }
}

// Every size the own service handles in its own way: empty, within one sealed chunk, on and past a chunk's
// end, one request and many parts. Each item's tile leaves the in-flight look when the item is uploaded.
TEST_F(BarEndToEndTest, OwnServiceTilesOfEverySizeLeaveTheInFlightLookWhenUploaded) {
  constexpr qint64 kPart = 64 * 1024;
  buckets.setPartSize(kPart);
  const QList<qint64> sizes{0, 1, kPart - 100, kPart + 1, 3 * kPart, 4 * 1024 * 1024, 4 * 1024 * 1024 + 1};
  QStringList names;
  for (qsizetype n = 0; n < sizes.size(); ++n) names << QStringLiteral("file-%1.bin").arg(n);
  QStringList paths;
  for (qsizetype n = 0; n < sizes.size(); ++n) paths << rig.writeFile(names[n], QByteArray(sizes[n], 'x'));
  rig.writeBatch(paths);
  rig.delegate->drainInbox();
  ASSERT_TRUE(test::runUntil([&] { return panelShown(); }));
  UploadPanelView& view = *panel.view();

  const auto allUploaded = [&] {
    const QList<Bucket::ItemPointer>& items = rig.delegate->store().current().items();
    return items.size() == sizes.size() && std::all_of(items.begin(), items.end(), [](const auto& item) {
             return item->state().kind() == BucketItem::State::Case::uploaded;
           });
  };
  ASSERT_TRUE(test::runUntil(allUploaded, 30s));
  ASSERT_TRUE(test::runUntil([&] { return view.tiles().size() == sizes.size(); }));
  for (ItemTile* tile : view.tiles()) {
    EXPECT_TRUE(tile->status().isFinished) << tile->item()->name().toStdString();
    EXPECT_FALSE(tile->rippleActive()) << tile->item()->name().toStdString();
  }
  const test::FakeServiceBuckets::Bucket stored = buckets.buckets().first();
  for (const QString& name : names) {
    const std::optional<test::FakeServiceBuckets::File> file = stored.file(name);
    ASSERT_TRUE(file) << name.toStdString();
    EXPECT_TRUE(file->isComplete()) << name.toStdString();
  }
  EXPECT_GT(stored.file(names.last())->partCount, 1) << "the largest went in parts";
}

}  // namespace
}  // namespace pm
