// The copy that owns a data folder comes forward when a second copy asks; a folder nobody
// listens for gets no answer.
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include "study/ui/instance_channel.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

TEST(InstanceChannelTest, SecondCopyAsksTheFirstToComeForward) {
  test::TempDir dir;
  test::TempDir other;
  EXPECT_FALSE(InstanceChannel::ask_to_come_forward(dir.path(), 200)) << "nobody listens yet";
  int requests = 0;
  InstanceChannel channel(dir.path(), [&requests] { ++requests; });
  ASSERT_TRUE(channel.listening());
  // The asking side blocks as a second copy does; the first answers from its own event loop.
  bool answered = false;
  QThread* asker = QThread::create([&] { answered = InstanceChannel::ask_to_come_forward(dir.path(), 5000); });
  asker->start();
  QTRY_VERIFY_WITH_TIMEOUT(asker->isFinished(), 10000);
  delete asker;
  EXPECT_TRUE(answered);
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(InstanceChannel::ask_to_come_forward(other.path(), 200));
  EXPECT_NE(InstanceChannel::name_for(dir.path()), InstanceChannel::name_for(other.path()));
}

}  // namespace
}  // namespace tavo
