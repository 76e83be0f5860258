// Listeners that change the listener list while being notified.
#include "scope/observable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Model : Observable {
    Prop<int> x{*this, 0};
};

TEST(Observable, ListenersMayComeAndGoDuringANotification) {
    Model m;
    std::vector<int> heard;
    int self = 0;
    self = m.listen([&] {
        heard.push_back(1);
        m.unlisten(self);  // a view that closes itself on the first change
        // Enough new listeners to make the list grow and move.
        for (int k = 0; k < 64; ++k) m.listen([&heard] { heard.push_back(3); });
    });
    m.listen([&] { heard.push_back(2); });

    m.x.set(1);
    EXPECT_EQ(heard, (std::vector<int>{1, 2})) << "listeners added now hear the next write";

    heard.clear();
    m.x.set(2);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 1), 0);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 2), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 3), 64);
}

}  // namespace
