#include "core/dm/dial_gate.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

#include "base/log.h"
#include "core/dm/test_support.h"

namespace velmora::dm {
namespace {

using test::run32;

const Id32 kPeer = [] {
    Id32 g{};
    g[0] = 9;
    return g;
}();

// Collects the engine's debug lines while it lives.
struct DebugLines {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    spdlog::level::level_enum before = logger("dm")->level();
    DebugLines() {
        logger("dm")->sinks().push_back(sink);
        logger("dm")->set_level(spdlog::level::debug);
    }
    ~DebugLines() {
        auto& s = logger("dm")->sinks();
        s.erase(std::remove(s.begin(), s.end(), sink), s.end());
        logger("dm")->set_level(before);
    }
    bool saw(std::string_view text) const {
        auto lines = sink->last_formatted();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

struct GateCase {
    const char* what;
    bool slot;
    bool ghost_key;
    uint16_t revision;
    uint8_t pair_missing;
    bool has_pair;
    bool busy;                     // the pair's outbox holds an item
    std::optional<uint64_t> sent;  // slot-sent entry for the peer
    // Expected: refused, else as the slot, slot_unsent, reset_pair.
    bool refused;
    bool as_slot;
    bool slot_unsent;
    bool reset;
};

constexpr uint64_t kEpoch = 5;

DmEngine engine_for(const GateCase& c) {
    DmEngine e;
    if (c.slot) e.slot = SlotIdentity{run32(40), {}, {}, kEpoch, 1};
    if (c.sent) e.slot_sent[kPeer] = *c.sent;
    if (c.has_pair) {
        DmPair p;
        if (c.busy) p.outbox[1] = DmOutboxItem{1, std::nullopt, std::nullopt, 0};
        e.pairs.emplace(kPeer, std::move(p));
    }
    return e;
}

TEST(DmDialGate, ChoosesTheIdentityToSpeakAs) {
    const GateCase cases[] = {
        // what, slot, key, rev, missing, pair, busy, sent, refused, as_slot, unsent, reset
        {"ghost only, old peer, no pair",
         false,
         true,
         1,
         1,
         false,
         false,
         {},
         false,
         false,
         false,
         true},
        {"ghost only, new peer, pair",
         false,
         true,
         14,
         0,
         true,
         false,
         {},
         false,
         false,
         false,
         false},
        {"ghost only, off scope", false, true, 14, 2, true, false, {}, false, false, false, false},
        {"no key, no slot", false, false, 14, 1, false, false, {}, true, false, false, false},
        {"slot only, revision 6", true, false, 6, 1, false, false, {}, true, false, false, false},
        {"slot only, revision 7", true, false, 7, 1, false, false, {}, false, true, true, true},
        {"both, rev 6, never sent", true, true, 6, 0, true, false, {}, false, false, false, false},
        {"both, rev 6, never sent, no pair",
         true,
         true,
         6,
         1,
         false,
         false,
         {},
         false,
         false,
         false,
         true},
        {"both, rev 6, sent before", true, true, 6, 0, true, false, kEpoch, false, true, false,
         false},
        {"both, rev 7, busy, never sent",
         true,
         true,
         7,
         0,
         true,
         true,
         {},
         false,
         false,
         false,
         false},
        {"both, rev 7, idle, never sent",
         true,
         true,
         7,
         0,
         true,
         false,
         {},
         false,
         true,
         true,
         true},
        {"both, rev 7, busy, sent older", true, true, 7, 0, true, true, 4, false, true, true,
         false},
        {"both, rev 7, current epoch sent", true, true, 7, 0, true, false, kEpoch, false, true,
         false, false},
        {"both, rev 7, older epoch sent", true, true, 7, 0, true, false, 4, false, true, true,
         false},
        {"both, rev 7, off scope, never sent",
         true,
         true,
         7,
         2,
         true,
         true,
         {},
         false,
         true,
         true,
         false},
        {"both, rev 7, no pair", true, true, 7, 1, false, false, {}, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DmEngine e = engine_for(c);
        auto got = dm_dial_gate(e, c.ghost_key, kPeer, c.revision, c.pair_missing);
        if (c.refused) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, DmErrorKind::Handshake);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->as_slot.has_value(), c.as_slot);
        EXPECT_EQ(got->reset_pair, c.reset);
        if (c.as_slot) {
            EXPECT_EQ(got->slot_unsent, c.slot_unsent);
            EXPECT_EQ(got->slot_epoch, kEpoch);
            EXPECT_TRUE(*got->as_slot == *e.slot);
        }
    }
}

TEST(DmDialGate, AGhostKeyWithoutASlotSpeaksAsTheGhostAtEveryRevision) {
    DmEngine e;
    for (uint16_t rev : {uint16_t{0}, uint16_t{6}, uint16_t{7}, uint16_t{14}}) {
        auto got = dm_dial_gate(e, true, kPeer, rev, 0);
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->as_slot);
    }
}

TEST(DmDialGate, ARefusalWritesItsDebugLineAndChangesNothing) {
    {
        DebugLines lines;
        DmEngine e;
        EXPECT_FALSE(dm_dial_gate(e, false, kPeer, 14, 1));
        EXPECT_TRUE(lines.saw("dm: no dial without the Ghost key or a slot to speak as"));
    }
    {
        DebugLines lines;
        DmEngine e;
        e.slot = SlotIdentity{run32(40), {}, {}, kEpoch, 1};
        EXPECT_FALSE(dm_dial_gate(e, false, kPeer, 6, 1));
        EXPECT_TRUE(lines.saw("dm: no dial without the Ghost key to a peer below revision 7"));
        EXPECT_TRUE(e.slot_sent.empty());
        EXPECT_EQ(e.slot->static_secret, run32(40));
    }
}

TEST(DmDialGate, ANewSlotEpochMakesTheSlotUnsentAgain) {
    DmEngine e;
    e.slot = SlotIdentity{run32(40), {}, {}, kEpoch, 1};
    e.slot_sent[kPeer] = kEpoch;
    auto before = dm_dial_gate(e, false, kPeer, 7, 0);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->slot_unsent);
    set_dm_slot(e, SlotIdentity{run32(50), {}, {}, kEpoch + 1, 1});
    auto after = dm_dial_gate(e, false, kPeer, 7, 0);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->slot_unsent);
    EXPECT_EQ(after->slot_epoch, kEpoch + 1);
}

}  // namespace
}  // namespace velmora::dm
