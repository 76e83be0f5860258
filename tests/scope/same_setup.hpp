#pragma once
// Two sets of oscilloscope settings compared field by field, so a failure names what moved.
#include <gtest/gtest.h>

#include "scope/setup.hpp"

inline void expectSameSetup(const Setup& want, const Setup& got) {
#define TAVREL_SAME(field) EXPECT_EQ(want.field, got.field) << #field
    TAVREL_SAME(pins);
    TAVREL_SAME(vdiv);
    TAVREL_SAME(offset);
    TAVREL_SAME(ac);
    TAVREL_SAME(tdiv);
    TAVREL_SAME(trigCh);
    TAVREL_SAME(trigRising);
    TAVREL_SAME(trigLevel);
    TAVREL_SAME(trigMode);
    TAVREL_SAME(average);
    TAVREL_SAME(xy);
    TAVREL_SAME(cursors);
    TAVREL_SAME(curT);
    TAVREL_SAME(curV);
    TAVREL_SAME(genOn);
    TAVREL_SAME(genShape);
    TAVREL_SAME(genFreq);
    TAVREL_SAME(genAmp);
    TAVREL_SAME(genOffset);
    TAVREL_SAME(sqOn);
    TAVREL_SAME(sqFreq);
    TAVREL_SAME(sqDuty);
    TAVREL_SAME(ampRs);
    TAVREL_SAME(ampRL1);
    TAVREL_SAME(ampRL2);
#undef TAVREL_SAME
    // A field added to Setup and missed above still fails here.
    EXPECT_TRUE(want == got);
}
