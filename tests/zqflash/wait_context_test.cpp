// The wait contexts: pollers run by every pump (and may leave while they
// run), the fake clock moves only when the code waits, the real one is
// monotonic and its readable wait sees a pipe.
#include "zqflash/core/job_interfaces.h"
#include "zqflash_fakes.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zq::flash;

TEST(WaitContext, PollersRunAtEveryPump)
{
    zq::test::FakeWaitContext w;
    int a = 0, b = 0;
    int idB = 0;
    w.addPoller([&] { ++a; });
    idB = w.addPoller([&] {
        ++b;
        w.removePoller(idB); // a link that closes from inside its poll
    });
    w.pump();
    w.pump();
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);

    SteadyWaitContext real;
    int c = 0;
    const int idC = real.addPoller([&] { ++c; });
    real.pump();
    real.removePoller(idC);
    real.pump();
    EXPECT_EQ(c, 1);
}

TEST(WaitContext, ClocksAndReadableWaits)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    zq::test::FakeWaitContext fake;
    const qint64 start = fake.now();
    EXPECT_FALSE(fake.waitReadable(fds[0], 60000));
    EXPECT_EQ(fake.now() - start, 60000);
    fake.sleep(10);
    EXPECT_EQ(fake.now() - start, 60010);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_TRUE(fake.waitReadable(fds[0], 60000));
    EXPECT_EQ(fake.now() - start, 60010);

    SteadyWaitContext real;
    const qint64 t0 = real.now();
    EXPECT_TRUE(real.waitReadable(fds[0], 1000)); // data waits: no delay
    char ch;
    ASSERT_EQ(::read(fds[0], &ch, 1), 1);
    EXPECT_FALSE(real.waitReadable(fds[0], 1));
    EXPECT_GE(real.now(), t0);
    ::close(fds[0]);
    ::close(fds[1]);
}
