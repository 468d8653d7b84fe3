#include <gtest/gtest.h>

#include "core/dm/peers.h"
#include "core/dm/receive.h"
#include "core/dm/two_engines.h"
#include "wire/signed.h"

namespace velmora::dm {
namespace {

using test::run32;
using test::TwoEngines;

// A Ghost with a real signing key, so its hellos pass the static and slot checks.
struct Ghost {
    crypto::Ed25519KeyPair key = crypto::ed25519_from_seed(run32(70));
    crypto::Ed25519KeyPair slot = crypto::ed25519_from_seed(run32(71));
    Id32 id = Id32::from(key.public_key);

    Hello hello(uint8_t static_seed, std::optional<std::string> name) const {
        Hello h;
        h.ghost = id;
        h.static_binding.static_key = run32(static_seed).array();
        h.static_binding.signature =
            wire::sign_domain(key, wire::SignDomain::DmStatic, h.static_binding.static_key);
        h.name = std::move(name);
        return h;
    }
    Hello with_cert(uint8_t static_seed, uint64_t epoch) const {
        Hello h = hello(static_seed, std::nullopt);
        wire::SlotCert c;
        c.identity_key = key.public_key;
        c.slot_key = slot.public_key;
        c.static_key = h.static_binding.static_key;
        c.epoch = epoch;
        auto msg = wire::slot_cert_message(c);
        c.identity_signature = wire::sign_domain(key, wire::SignDomain::SlotCert, msg);
        c.possession_signature = wire::sign_domain(slot, wire::SignDomain::SlotPossession, msg);
        h.slot_cert = c;
        return h;
    }
};

struct PeerRecord : ::testing::Test {
    TwoEngines t{41};
    Ghost g;

    DmResult<void> update(const Hello& h, DmAdmission a, std::optional<Secret<32>> secret = {}) {
        return t.step(t.b, [&](vault::VaultTxn& x) {
            return update_peer_record(*t.b.engine, x, h, a, std::move(secret));
        });
    }
    DmResult<void> refresh(const Hello& h) {
        return t.step(
            t.b, [&](vault::VaultTxn& x) { return refresh_peer_from_hello(*t.b.engine, x, h); });
    }
    const DmPeer& stored() {
        t.reload(t.b);
        return t.b.engine->peers.at(g.id);
    }
};

TEST_F(PeerRecord, AHelloRebuildsTheRecordKeepingWhatItDoesNotCarry) {
    ASSERT_TRUE(update(g.hello(1, "  Ana  "), DmAdmission::Accepted, run32(9)));
    const DmPeer& first = stored();
    EXPECT_EQ(first.name, "Ana");
    EXPECT_EQ(first.admission, DmAdmission::Accepted);
    EXPECT_EQ(first.seq, 0u);
    ASSERT_TRUE(first.pair_secret);
    EXPECT_EQ(*first.pair_secret, run32(9));
    EXPECT_EQ(first.static_binding.static_key, run32(1).array());

    t.b.engine->peers.at(g.id).flags = 3;  // flags belong to other steps; an update keeps them
    t.b.engine->step_seq = 17;
    ASSERT_TRUE(update(g.hello(1, " \t "), DmAdmission::Declined));
    const DmPeer& second = stored();
    EXPECT_EQ(second.name, "Ana") << "a blank name keeps the stored one";
    EXPECT_EQ(second.admission, DmAdmission::Declined);
    EXPECT_EQ(second.seq, 17u) << "a decline records the step";
    EXPECT_FALSE(second.pair_secret) << "no secret given, none kept";
    EXPECT_EQ(second.flags, 3u);

    t.b.engine->step_seq = 30;
    ASSERT_TRUE(update(g.hello(1, std::nullopt), DmAdmission::Requested));
    EXPECT_EQ(stored().seq, 17u) << "only a decline moves the step";
}

TEST_F(PeerRecord, SlotCertificatesAreNotedAndAStaleOneIsRefused) {
    ASSERT_TRUE(update(g.with_cert(2, 3), DmAdmission::Accepted));
    t.reload(t.b);
    EXPECT_EQ(t.b.engine->slot_epochs.at(g.id), (SlotEpoch{3, run32(2).array()}));

    // A changed static under an epoch not above the held one does not vouch for it.
    auto stale = update(g.with_cert(4, 3), DmAdmission::Accepted);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, DmErrorKind::IdentityBinding);
    EXPECT_EQ(stored().static_binding.static_key, run32(2).array());
    EXPECT_FALSE(refresh(g.with_cert(4, 2)));

    ASSERT_TRUE(refresh(g.with_cert(4, 4)));
    EXPECT_EQ(stored().static_binding.static_key, run32(4).array());
    EXPECT_EQ(t.b.engine->slot_epochs.at(g.id), (SlotEpoch{4, run32(4).array()}));

    ASSERT_TRUE(update(g.hello(4, std::nullopt), DmAdmission::Accepted));
    t.reload(t.b);
    EXPECT_FALSE(t.b.engine->slot_epochs.contains(g.id)) << "a hello without a cert drops it";
}

TEST_F(PeerRecord, ARefreshNeedsARecordAndChangesOnlyNameAndStatic) {
    auto none = refresh(g.hello(1, "Ana"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, DmErrorKind::NoSession);

    ASSERT_TRUE(update(g.hello(1, "Ana"), DmAdmission::Accepted, run32(9)));
    ASSERT_TRUE(refresh(g.hello(5, "Bea")));
    const DmPeer& after = stored();
    EXPECT_EQ(after.name, "Bea");
    EXPECT_EQ(after.static_binding.static_key, run32(5).array());
    EXPECT_EQ(after.admission, DmAdmission::Accepted);
    ASSERT_TRUE(after.pair_secret);
    EXPECT_EQ(*after.pair_secret, run32(9));

    ASSERT_TRUE(refresh(g.hello(5, "   ")));
    EXPECT_EQ(stored().name, "Bea") << "a blank name changes nothing";
}

TEST_F(PeerRecord, CompletingAnAcceptanceMovesOnlyAnAcceptingPeer) {
    auto complete = [&](DmOutputs& out) {
        return t.step(t.b, [&](vault::VaultTxn& x) {
            return complete_acceptance(*t.b.engine, x, g.id, out);
        });
    };
    DmOutputs none;
    auto missing = complete(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DmErrorKind::NoSession);

    ASSERT_TRUE(update(g.hello(1, "Ana"), DmAdmission::Accepting, run32(9)));
    DmOutputs out;
    ASSERT_TRUE(complete(out));
    ASSERT_EQ(out.sessions.size(), 1u);
    EXPECT_EQ(out.sessions[0].ghost, g.id);
    EXPECT_EQ(out.sessions[0].name, "Ana");
    EXPECT_EQ(out.sessions[0].admission, DmAdmission::Accepted);
    EXPECT_EQ(stored().admission, DmAdmission::Accepted);

    ASSERT_TRUE(update(g.hello(1, "Ana"), DmAdmission::Requested));
    DmOutputs quiet;
    ASSERT_TRUE(complete(quiet));
    EXPECT_TRUE(quiet.sessions.empty());
    EXPECT_EQ(stored().admission, DmAdmission::Requested);
}

}  // namespace
}  // namespace velmora::dm
