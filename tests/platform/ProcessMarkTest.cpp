#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include "platform/ProcessMark.h"
#include "platform/RunningProcess.h"

namespace pm {
namespace {

TEST(ProcessMark, NamesTheProcessByItsNumberAndStartAndNothingElse) {
  QProcess other;
  other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(other.waitForStarted());
  const qint64 pid = other.processId();
  const std::optional<qint64> start = processStartTicks(pid);
  ASSERT_TRUE(start);
  const struct {
    QString mark;
    bool names;
  } rows[] = {
      {QStringLiteral("%1:%2").arg(pid).arg(*start), true},
      // Its number, held by a process that started earlier (one that ended and left the number free).
      {QStringLiteral("%1:%2").arg(pid).arg(*start - 1), false},
      // An earlier build's mark holds the number alone.
      {QString::number(pid), true},
      {QStringLiteral("%1:%2").arg(QCoreApplication::applicationPid()).arg(*start), false},
      {QString(), false},
      {QStringLiteral("x:1"), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProcessMark::names(row.mark, pid), row.names) << row.mark.toStdString();
    EXPECT_EQ(ProcessMark::namesAnotherRunningProcess(row.mark), row.names) << row.mark.toStdString();
  }
  EXPECT_EQ(ProcessMark::of(pid), rows[0].mark);
  EXPECT_FALSE(ProcessMark::namesAnotherRunningProcess(ProcessMark::own()));

  other.kill();
  ASSERT_TRUE(other.waitForFinished());
  EXPECT_FALSE(ProcessMark::namesAnotherRunningProcess(rows[0].mark));
}

}  // namespace
}  // namespace pm
