#include "core/dm/upgrade.h"

#include <gtest/gtest.h>

#include "core/dm/scope.h"
#include "core/dm/test_support.h"
#include "core/dm/two_engines.h"

// g++ 12 takes the move of a pair holding its live stream for a read of uninitialised storage
// (the same false alarm the frame decoder silences).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {
namespace {

using test::run32;

constexpr uint64_t kT = 1'700'000'000;

// An accepted peer on a classic pair whose link is up on stream 7, seen offering a KEM key.
struct Candidate {
    DmEngine e;
    Id32 g = test::ghost_id(9);

    explicit Candidate(uint16_t revision = 14) {
        e.hybrid_enabled = true;
        e.now_s = kT;
        DmPeer p;
        p.ghost = g;
        p.admission = DmAdmission::Accepted;
        p.pair_secret = run32(3);
        e.peers.emplace(g, std::move(p));
        DmPair pair;
        pair.transport = LiveTransport{7, StreamContext{}, revision};
        e.pairs.emplace(g, std::move(pair));
        e.pq_seen.insert(g);
        e.upgrade_dialing = true;
        mark_upgrade_due(e, g);
    }
    DmPair& pair() { return e.pairs.at(g); }
};

std::vector<Id32> dialed(const DmOutputs& out) {
    std::vector<Id32> v;
    for (const auto& a : out.actions) v.push_back(std::get<WatchScopeAction>(a).ghost);
    return v;
}

TEST(DmUpgrade, TheTickDialsACandidateOnItsPairScope) {
    Candidate c;
    ASSERT_TRUE(c.e.upgrade_due.contains(c.g));
    DmOutputs out = dm_tick(c.e, kT + 5, true);
    ASSERT_EQ(out.actions.size(), 1u);
    const auto& watch = std::get<WatchScopeAction>(out.actions[0]);
    EXPECT_EQ(watch.ghost, c.g);
    EXPECT_EQ(watch.scope, scope16(scope_pair_id(run32(3))));
    EXPECT_TRUE(c.e.upgrade_due.empty()) << "the entry is consumed";
    EXPECT_EQ(c.e.now_s, kT + 5);
    dm_tick(c.e, kT, true);
    EXPECT_EQ(c.e.now_s, kT + 5) << "the clock never goes back";
}

TEST(DmUpgrade, CandidatesThatMayNoLongerBeAskedAreDropped) {
    struct Case {
        const char* what;
        void (*change)(Candidate&);
    };
    const Case cases[] = {
        {"dialing switched off", [](Candidate&) {}},
        {"the pair moved to another stream",
         [](Candidate& c) { c.pair().transport->stream_id = 8; }},
        {"the link is down", [](Candidate& c) { c.pair().transport.reset(); }},
        {"the pair is hybrid already", [](Candidate& c) { c.e.pq_pairs.insert(c.g); }},
        {"no pair", [](Candidate& c) { c.e.pairs.erase(c.g); }},
        {"a handshake with the Ghost is underway",
         [](Candidate& c) {
             c.e.sessions[40].kind = SessionKind::OwnIk;
             c.e.sessions[40].ghost = c.g;
         }},
        {"asked one second too recently",
         [](Candidate& c) { c.e.upgrade_dials[c.g] = kT - kUpgradeAskCooldownS + 1; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Candidate c;
        k.change(c);
        bool on = std::string_view(k.what) != "dialing switched off";
        DmOutputs out = dm_tick(c.e, kT, on);
        EXPECT_TRUE(out.actions.empty());
        EXPECT_TRUE(c.e.upgrade_due.empty());
    }
}

TEST(DmUpgrade, ABusyPairWaitsForItsOutboxToEmpty) {
    Candidate c;
    c.pair().outbox[1] = DmOutboxItem{1, std::nullopt, std::nullopt, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(dm_tick(c.e, kT + i, true).actions.empty());
        EXPECT_EQ(c.e.upgrade_due.at(c.g), 7u) << "kept with the same stream";
    }
    c.pair().outbox.clear();
    EXPECT_EQ(dialed(dm_tick(c.e, kT + 10, true)), std::vector<Id32>{c.g});
}

TEST(DmUpgrade, AsksAreSpacedByAMinute) {
    Candidate c;
    c.e.upgrade_dials[c.g] = kT;
    c.e.now_s = kT + 59;
    EXPECT_FALSE(ask_cooldown_passed(c.e, c.g));
    c.e.now_s = kT + 60;
    EXPECT_TRUE(ask_cooldown_passed(c.e, c.g));
    c.e.upgrade_dials[c.g] = kT + 100;  // later than the clock counts as just now
    EXPECT_FALSE(ask_cooldown_passed(c.e, c.g));
}

TEST(DmUpgrade, AClassicAnswerIsNotAskedAgainForAWeek) {
    test::TwoEngines t(43);
    DmEngine& e = *t.b.engine;
    Id32 g = t.a.ghost;
    e.now_s = kT;
    auto answer = [&](bool hybrid) {
        auto r = t.step(t.b, [&](vault::VaultTxn& x) {
            return record_upgrade_answer(*t.b.engine, x, g, hybrid);
        });
        ASSERT_TRUE(r);
    };
    answer(false);
    t.reload(t.b);
    ASSERT_EQ(t.b.engine->pq_asked.at(g), kT);

    DmEngine& r = *t.b.engine;
    r.hybrid_enabled = true;
    r.upgrade_dialing = true;
    r.pq_seen.insert(g);
    r.pairs.at(g).outbox.clear();
    r.now_s = kT + 604799;
    EXPECT_FALSE(may_ask_upgrade(r, g, 14));
    r.now_s = kT + 604800;
    EXPECT_TRUE(may_ask_upgrade(r, g, 14));

    answer(true);
    t.reload(t.b);
    EXPECT_FALSE(t.b.engine->pq_asked.contains(g));
}

}  // namespace
}  // namespace velmora::dm
