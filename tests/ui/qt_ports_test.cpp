// The program's doorbell from the link thread to the main loop: rings from another thread run the
// call on the main thread, merged, and the last ring is never lost.
#include "app/qt_ports.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

namespace {

TEST(QtPorts, DoorbellRunsOnTheMainThreadAfterTheLastRingMergingTheRest) {
    constexpr int rings = 20000;
    Ports ports = makeQtPorts({});
    ASSERT_TRUE(ports.doorbell);
    std::atomic<int> rung = 0;
    int calls = 0;
    int seenAtLastCall = 0;
    bool offMainThread = false;
    const auto main = std::this_thread::get_id();
    {
        const auto ring = ports.doorbell([&] {
            ++calls;
            seenAtLastCall = rung.load();
            offMainThread |= std::this_thread::get_id() != main;
        });
        std::thread link([&] {
            for (int i = 0; i < rings; ++i) {
                rung.fetch_add(1);
                ring();
            }
        });
        QElapsedTimer waited;
        waited.start();
        while ((seenAtLastCall < rings || link.joinable()) && waited.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (rung.load() == rings && link.joinable()) link.join();
        }
        if (link.joinable()) link.join();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(seenAtLastCall, rings) << "a call ran after the last ring";
    EXPECT_GE(calls, 1);
    EXPECT_LT(calls, rings) << "rings before the main loop looks are one call";
    EXPECT_FALSE(offMainThread);
}

}  // namespace
