// The refresh thread: the window's thread goes on while a refresh runs, never
// two refreshes at once, a refresh asked for meanwhile runs once after it.
#include "corva/window/refresher.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A refresh that waits until the test lets it go, counting how many run at once.
struct HeldRefresh {
  std::mutex mutex;
  std::condition_variable released;
  int allowed = 0;  // refreshes the test has let finish
  std::atomic<int> started{0}, running{0}, mostAtOnce{0};
  std::atomic<bool> onCallersThread{false};
  QThread* caller = QThread::currentThread();

  std::vector<readings::SlotReading> operator()() {
    if (QThread::currentThread() == caller) onCallersThread = true;
    const int n = ++started;
    const int now = ++running;
    int most = mostAtOnce;
    while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
    }
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return allowed >= n; });
    --running;
    readings::SlotReading r;
    r.slot = n;
    return {r};
  }
  void Release() {
    std::lock_guard lock(mutex);
    ++allowed;
    released.notify_all();
  }
};

TEST(Refresher, RunsOffTheWindowsThreadOneAtATimeAndOnceMoreWhenAskedMeanwhile) {
  HeldRefresh held;
  window::Refresher refresher([&held] { return held(); });
  QSignalSpy done(&refresher, &window::Refresher::refreshed);

  refresher.request();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 5000));
  // The window's thread is free: its events run while the refresh is held.
  bool ticked = false;
  QTimer::singleShot(0, [&] { ticked = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 1000));
  EXPECT_TRUE(refresher.busy());
  refresher.request();
  refresher.request();  // two asks while busy: one more refresh
  QTest::qWait(50);
  EXPECT_EQ(held.started, 1) << "never a second refresh beside the first";

  held.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 2; }, 5000));
  held.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 2; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(held.started, 2);
  EXPECT_EQ(held.mostAtOnce, 1);
  EXPECT_FALSE(held.onCallersThread);
  EXPECT_EQ(done.at(0).at(0).value<std::vector<readings::SlotReading>>().at(0).slot, 1);
  EXPECT_EQ(done.at(1).at(0).value<std::vector<readings::SlotReading>>().at(0).slot, 2);
  EXPECT_FALSE(refresher.busy());
}

}  // namespace
