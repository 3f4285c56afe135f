#include "platform/kept_room.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Scratch {
    std::string text;
};

}  // namespace

TEST(KeptRoom, ANestedUseGetsAValueOfItsOwnAndTheOuterOneKeepsWhatItWrote)
{
    {
        KeptRoom<Scratch> outer;
        outer.value.text = "a text long enough to need a heap block";
        {
            KeptRoom<Scratch> inner;
            EXPECT_TRUE(inner.value.text.empty());
            inner.value.text = "inner";
        }
        EXPECT_EQ(outer.value.text, "a text long enough to need a heap block");
    }
    // The last one given back is the next one taken, with what it held.
    KeptRoom<Scratch> next;
    EXPECT_EQ(next.value.text, "a text long enough to need a heap block");
}
