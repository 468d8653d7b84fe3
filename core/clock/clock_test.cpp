#include "core/clock/clock.h"

#include <gtest/gtest.h>

namespace velmora::clock {
namespace {

TEST(Median, Cases) {
    struct Case {
        std::vector<uint64_t> in;
        std::optional<uint64_t> want;
    };
    for (const auto& c : std::vector<Case>{{{5}, 5},
                                           {{1, 4}, 2},
                                           {{3, 1, 2}, 2},
                                           {{UINT64_MAX, UINT64_MAX - 1}, UINT64_MAX - 1},
                                           {{}, std::nullopt},
                                           {{0, UINT64_MAX}, UINT64_MAX / 2}})
        EXPECT_EQ(median_sample(c.in), c.want);
}

TEST(ClockSamples, MedianOfLongListsAndEvenCounts) {
    struct Case {
        std::vector<uint64_t> in;
        std::optional<uint64_t> want;
    } cases[] = {
        {{}, std::nullopt}, {{5}, 5},           {{3, 1, 2}, 2},
        {{1, 4}, 2},        {{10, 1, 7, 4}, 5}, {{UINT64_MAX, UINT64_MAX - 1}, UINT64_MAX - 1},
    };
    for (auto& c : cases) EXPECT_EQ(median_sample(c.in), c.want);
    std::vector<uint64_t> many;
    for (uint64_t i = 25; i > 0; --i) many.push_back(i * 10);
    EXPECT_EQ(median_sample(many), 130u);
}

TEST(ClockSamples, Projection) {
    std::vector<SourcedClockSample> samples{
        {1, {100, 50}}, {2, {UINT64_MAX - 1, 60}}, {3, {500, 90}}};
    EXPECT_EQ(project_clock_samples(samples, std::nullopt, 65),
              (std::vector<uint64_t>{115, UINT64_MAX, 500}));
    EXPECT_EQ(project_clock_samples(samples, 2, 0), (std::vector<uint64_t>{100, 500}));
    EXPECT_TRUE(project_clock_samples({{7, {1, 1}}}, 7, 10).empty());
    EXPECT_TRUE(project_clock_samples({}, std::nullopt, 10).empty());
}

TEST(ShortCodes, Lifetimes) {
    MonoInstant now{1000, 500};
    std::map<uint16_t, ShortCodeEntry> codes;
    codes[9] = {
        {400, 501}, 600, 0, {9}, true};  // 599.999999999 s old: listed, spent ignored in state 0
    codes[3] = {{400, 500}, 600, 0, {3}, false};  // exactly 600 s: gone
    codes[5] = {{2000, 0}, 1, 1, {5}, false};     // created in the future: 0 s old
    codes[7] = {{999, 0}, 600, 1, {7}, true};     // spent in state 1
    codes[1] = {{999, 0}, 0, 0, {1}, false};      // lifetime 0: never listed
    auto live = live_code_entries(codes, now);
    EXPECT_EQ(live, (std::vector<LiveCode>{{5, 1, {5}}, {9, 0, {9}}}));
}

}  // namespace
}  // namespace velmora::clock
