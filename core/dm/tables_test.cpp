#include "core/dm/tables.h"

#include <gtest/gtest.h>

#include "core/dm/test_support.h"
#include "core/vault/keys.h"
#include "core/vault/test_support.h"

// g++ 12 takes the move of a frame variant holding a byte list for a read of uninitialised
// storage (the same false alarm the frame decoder silences).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace velmora::dm {
namespace {

using test::run32;

Id32 ghost(uint8_t n) {
    Id32 g{};
    g[0] = n;
    g[31] = 0x47;
    return g;
}

DmStatic static_of(uint8_t n) {
    DmStatic s;
    s.static_key = run32(n).array();
    s.signature[0] = n;
    return s;
}

DmPeer peer(uint8_t n, DmAdmission a, bool with_secret, uint64_t seq = 0) {
    DmPeer p;
    p.ghost = ghost(n);
    p.static_binding = static_of(n);
    p.name = "peer " + std::to_string(n);
    if (with_secret) p.pair_secret = run32(static_cast<uint8_t>(n + 100));
    p.admission = a;
    p.seq = seq;
    return p;
}

// The message store as the engine sees it: the ids it knows and every state set.
struct FakeMessages final : DmMessageStates {
    std::set<ByteArray<32>> stored;
    std::vector<std::pair<ByteArray<32>, DeliveryState>> set_calls;
    vault::VaultResult<bool> set_state(vault::VaultTxn&, const Id32&, const Id32&,
                                       const ByteArray<32>& id, DeliveryState s) override {
        set_calls.emplace_back(id, s);
        return stored.contains(id);
    }
    vault::VaultResult<std::vector<ByteArray<32>>> own_messages(vault::VaultTxn&, const Id32&,
                                                                const Id32&) override {
        return std::vector<ByteArray<32>>{};
    }
};

struct TablesTest : ::testing::Test {
    vault::test::TempFolder folder;
    vault::VaultHandlePtr v = vault::test::open_vault(folder.path);
    Id32 own = ghost(0xAA);
    FakeMessages messages;

    template <class F>
    void write(F&& f) {
        auto txn = vault::vault_begin(*v);
        ASSERT_TRUE(txn);
        f(*txn);
        ASSERT_TRUE(vault::vault_commit(std::move(*txn)));
    }
    void put_named(std::string_view name, const Bytes& raw) {
        write([&](vault::VaultTxn& t) {
            ASSERT_TRUE(
                vault::vault_put_row(t, RowKind::Settings, named_row_key(*v, name), ByteView(raw)));
        });
    }
    template <class T>
    void put_named_record(std::string_view name, const T& value) {
        put_named(name, encode(value));
    }
    bool named_present(std::string_view name) {
        auto txn = vault::vault_begin(*v);
        auto row = vault::vault_get_row(*txn, RowKind::Settings, named_row_key(*v, name));
        return row && row->has_value();
    }
    DmResult<DmEngine> load() {
        auto txn = vault::vault_begin(*v);
        EXPECT_TRUE(txn);
        auto e = load_dm_tables(*txn, own, std::make_shared<test::ScriptedRandom>(), messages);
        if (e) {
            EXPECT_TRUE(vault::vault_commit(std::move(*txn)));
        }
        return e;
    }
    using RowKind = vault::RowKind;
};

PairState pair_state(const Id32& g) {
    test::ScriptedRandom rng(7);
    auto p = test::start_pair(rng);
    PairState s = new_pair_session(std::move(p.initiator), g, std::nullopt);
    s.next_seq = 4;
    s.window.received = 2;
    return s;
}

TEST_F(TablesTest, EveryTableAndRecordRowComesBackAsWritten) {
    DmEngine e;
    e.own_ghost = own;
    e.config.permission = DmPermission::Open;
    e.config.blocked = {ghost(9)};
    e.pending_requests[ghost(2)] = PendingRequest{true, 1234, run32(5).array()};
    e.requested_links[ByteArray<16>{1}] = RequestedLink{ByteArray<16>{2}, 77};
    e.accepted_requests = {ghost(2)};
    e.withdrawals[ghost(1)] = run32(8).array();
    e.sent_hellos[ghost(1)] = run32(9).array();
    e.slot_epochs[ghost(1)] = SlotEpoch{3, run32(10).array()};
    e.slot_sent[ghost(1)] = 4;
    e.pq_pairs = {ghost(1)};
    e.pq_asked[ghost(1)] = 99;
    e.pq_seen = {ghost(1)};
    e.timers[ghost(1)] = DmTimer{3600u, 5, ghost(1)};
    e.peer_bios[ghost(1)] = PeerBio{1, 2, run32(3).array(), "hello"};
    e.peer_colors[ghost(1)] = PeerColor{1, 2, run32(3).array(), PeerColorValue{300, 2}};
    e.peer_cards[ghost(1)] = PeerCard{1, 2, run32(3).array(), {CardField{1, "web", "x"}}};
    e.peer_avatars[ghost(1)] = wire::BlobRef{ghost(4), 600, run32(6).array(), std::nullopt};
    PairState state = pair_state(ghost(1));
    Bytes stored_pair = encode(state);
    DmOutboxItem kept{2, run32(20).array(), wire::DmFrame{wire::DmAck{1}}, 0};
    DmOutboxItem left_out{3, std::nullopt, std::nullopt, 1};
    write([&](vault::VaultTxn& t) {
        for (auto* w :
             {save_dm_config, save_pending_requests, save_requested_links, save_accepted_requests,
              save_withdrawals, save_sent_hellos, save_slot_epochs, save_slot_sent, save_pq_pairs,
              save_pq_asked, save_pq_seen, save_timers, save_peer_bios, save_peer_colors,
              save_peer_cards, save_peer_avatars})
            ASSERT_TRUE(w(t, e));
        ASSERT_TRUE(save_peer_row(t, peer(1, DmAdmission::Accepted, true, 5)));
        ASSERT_TRUE(save_peer_row(t, peer(2, DmAdmission::Requested, false, 11)));
        ASSERT_TRUE(save_pair_row(t, state));
        ASSERT_TRUE(save_outbox_item(t, own, ghost(1), kept));
        ASSERT_TRUE(save_outbox_item(t, own, ghost(1), left_out));
    });

    auto got = load();
    ASSERT_TRUE(got) << to_text(got.error());
    EXPECT_EQ(got->config, e.config);
    EXPECT_EQ(got->pending_requests, e.pending_requests);
    EXPECT_EQ(got->requested_links, e.requested_links);
    EXPECT_EQ(got->accepted_requests, e.accepted_requests);
    EXPECT_EQ(got->withdrawals, e.withdrawals);
    EXPECT_EQ(got->sent_hellos, e.sent_hellos);
    EXPECT_EQ(got->slot_epochs, e.slot_epochs);
    EXPECT_EQ(got->slot_sent, e.slot_sent);
    EXPECT_EQ(got->pq_pairs, e.pq_pairs);
    EXPECT_EQ(got->pq_asked, e.pq_asked);
    EXPECT_EQ(got->pq_seen, e.pq_seen);
    EXPECT_EQ(got->timers, e.timers);
    EXPECT_EQ(got->peer_bios, e.peer_bios);
    EXPECT_EQ(got->peer_colors, e.peer_colors);
    EXPECT_EQ(got->peer_cards, e.peer_cards);
    EXPECT_EQ(got->peer_avatars, e.peer_avatars);
    ASSERT_EQ(got->peers.size(), 2u);
    EXPECT_EQ(got->peers.at(ghost(1)), peer(1, DmAdmission::Accepted, true, 5));
    EXPECT_EQ(got->step_seq, 11u);  // the largest seq of the peer records
    ASSERT_EQ(got->pairs.size(), 1u);
    const DmPair& pair = got->pairs.at(ghost(1));
    EXPECT_EQ(encode(pair.state), stored_pair);
    EXPECT_FALSE(pair.classic);
    EXPECT_FALSE(pair.transport);
    ASSERT_EQ(pair.outbox.size(), 1u);  // the item stored with flag 1 stays out
    EXPECT_EQ(pair.outbox.at(2), kept);
    EXPECT_EQ(got->reask_interval_s, 604800u);
    EXPECT_EQ(got->now_s, 0u);
    EXPECT_FALSE(got->hybrid_enabled);
}

TEST_F(TablesTest, MissingTablesOpenAsDefaults) {
    auto got = load();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->config.permission, DmPermission::GroupOnly);
    EXPECT_TRUE(got->config.blocked.empty());
    EXPECT_TRUE(got->peers.empty());
    EXPECT_EQ(got->step_seq, 0u);
}

TEST_F(TablesTest, PairsLoadOnlyForAdmittedPeersWithASecret) {
    struct Case {
        DmAdmission admission;
        bool secret;
        bool loaded;
    };
    const Case cases[] = {
        {DmAdmission::Accepted, true, true},   {DmAdmission::Accepting, true, true},
        {DmAdmission::Declined, true, false},  {DmAdmission::Blocked, true, false},
        {DmAdmission::Accepted, false, false}, {DmAdmission::Requested, true, false},
    };
    uint8_t n = 1;
    for (const Case& c : cases) {
        write([&](vault::VaultTxn& t) {
            ASSERT_TRUE(save_peer_row(t, peer(n, c.admission, c.secret)));
            ASSERT_TRUE(save_pair_row(t, pair_state(ghost(n))));
        });
        ++n;
    }
    // A pair row without any peer record, and the hybrid set naming pairs that did not load.
    write([&](vault::VaultTxn& t) { ASSERT_TRUE(save_pair_row(t, pair_state(ghost(50)))); });
    put_named_record("dm/pq/v1", std::set<Id32>{ghost(1), ghost(3), ghost(50)});
    auto got = load();
    ASSERT_TRUE(got);
    for (uint8_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(got->pairs.contains(ghost(static_cast<uint8_t>(i + 1))), cases[i].loaded)
            << "case " << int(i);
    EXPECT_FALSE(got->pairs.contains(ghost(50)));
    EXPECT_EQ(got->pq_pairs, std::set<Id32>{ghost(1)});
    EXPECT_TRUE(got->pairs.at(ghost(2)).classic);
}

TEST_F(TablesTest, OlderTablesAreConvertedOnlyWhenTheirSuccessorIsAbsent) {
    write([&](vault::VaultTxn& t) {
        ASSERT_TRUE(save_peer_row(t, peer(1, DmAdmission::Accepted, false)));
    });
    // Slot epochs v1: the known Ghost takes the static of its record; the unknown one goes.
    put_named_record("dm/slot-epochs/v1", std::map<Id32, uint64_t>{{ghost(1), 6}, {ghost(2), 7}});
    put_named_record("dm/pending-requests/v1",
                     std::map<Id32, PendingRequestV1>{{ghost(3), PendingRequestV1{true, 40}}});
    auto first = load();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->slot_epochs,
              (std::map<Id32, SlotEpoch>{{ghost(1), SlotEpoch{6, static_of(1).static_key}}}));
    EXPECT_EQ(first->pending_requests,
              (std::map<Id32, PendingRequest>{{ghost(3), PendingRequest{true, 40, std::nullopt}}}));
    EXPECT_FALSE(named_present("dm/slot-epochs/v2"));  // converted in memory only

    put_named_record(
        "dm/pending-requests/v2",
        std::map<Id32, PendingRequest>{{ghost(4), PendingRequest{false, 9, std::nullopt}}});
    put_named_record("dm/slot-epochs/v2", std::map<Id32, SlotEpoch>{});
    auto second = load();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pending_requests.size(), 1u);
    EXPECT_TRUE(second->pending_requests.contains(ghost(4)));
    EXPECT_TRUE(second->slot_epochs.empty());
}

TEST_F(TablesTest, EntriesOfGhostsWithoutARecordAreDroppedInMemory) {
    write([&](vault::VaultTxn& t) {
        ASSERT_TRUE(save_peer_row(t, peer(1, DmAdmission::Accepted, false)));
    });
    std::map<Id32, uint64_t> two{{ghost(1), 1}, {ghost(2), 2}};
    std::map<Id32, ByteArray<32>> two32{{ghost(1), {}}, {ghost(2), {}}};
    put_named_record("dm/slot-sent/v1", two);
    put_named_record("dm/pq-asked/v1", two);
    put_named_record("dm/withdrawals/v1", two32);
    put_named_record("dm/sent-hellos/v1", two32);
    put_named_record("dm/pq-seen/v1", std::set<Id32>{ghost(1), ghost(2)});
    auto got = load();
    ASSERT_TRUE(got);
    for (const auto* m : {&got->slot_sent, &got->pq_asked}) EXPECT_EQ(m->size(), 1u);
    EXPECT_EQ(got->withdrawals.size(), 1u);
    EXPECT_EQ(got->sent_hellos.size(), 1u);
    EXPECT_EQ(got->pq_seen, std::set<Id32>{ghost(1)});
}

TEST_F(TablesTest, DamagedNamedTablesStopTheOpen) {
    struct Case {
        std::string_view name;
        Bytes raw;
    };
    const Case cases[] = {
        {"dm/config/v1", Bytes{3, 0}},  // permission index 3
        {"dm/pending-requests/v2",
         [] {  // via_handshake 2
             Bytes b{1};
             Id32 g = ghost(1);
             b.insert(b.end(), g.begin(), g.end());
             b.insert(b.end(), {2, 5, 0});
             return b;
         }()},
        {"dm/pq/v1", Bytes{1, 1, 2}},  // a short read
    };
    for (const Case& c : cases) {
        vault::test::TempFolder f;
        v = vault::test::open_vault(f.path);
        put_named(c.name, c.raw);
        auto got = load();
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, DmErrorKind::Vault);
        EXPECT_EQ(got.error().vault_error->kind(), vault::VaultErrorKind::Corrupt) << c.name;
        v.reset();
    }
}

TEST_F(TablesTest, HeldMessagesAreMarkedUndeliveredAndTheRowDeleted) {
    ByteArray<32> kept = run32(1).array(), gone = run32(2).array();
    messages.stored = {kept};
    put_named_record("dm/held/v1",
                     std::map<Id32, std::vector<ByteArray<32>>>{{ghost(1), {kept, gone}}});
    auto got = load();
    ASSERT_TRUE(got);
    ASSERT_EQ(messages.set_calls.size(), 2u);
    EXPECT_EQ(messages.set_calls[0], std::pair(kept, DeliveryState::Undelivered));
    EXPECT_EQ(messages.set_calls[1], std::pair(gone, DeliveryState::Undelivered));
    EXPECT_FALSE(named_present("dm/held/v1"));
    EXPECT_EQ(static_cast<int>(DeliveryState::Undelivered), 5);
}

TEST_F(TablesTest, HeldRowFollowsTheResetQueue) {
    DmEngine e;
    e.reset_queue[ghost(1)].push_back(RequeueEntry{run32(1).array(), vault::MessagePayload{}});
    write([&](vault::VaultTxn& t) { ASSERT_TRUE(save_held_row(t, e)); });
    EXPECT_TRUE(named_present("dm/held/v1"));
    e.reset_queue.clear();
    write([&](vault::VaultTxn& t) { ASSERT_TRUE(save_held_row(t, e)); });
    EXPECT_FALSE(named_present("dm/held/v1"));
}

TEST_F(TablesTest, ADamagedRecordRowCostsOnlyItsConversation) {
    write([&](vault::VaultTxn& t) {
        for (uint8_t n : {1, 2}) {
            ASSERT_TRUE(save_peer_row(t, peer(n, DmAdmission::Accepted, true)));
            ASSERT_TRUE(save_pair_row(t, pair_state(ghost(n))));
        }
        ASSERT_TRUE(save_peer_row(t, peer(3, DmAdmission::Accepted, true)));
        // Pair 2's row does not decode; peer 3's record row neither.
        Bytes junk{0xff, 0xff};
        ASSERT_TRUE(vault::vault_put_row(
            t, RowKind::DmSessions,
            vault::row_key(*v->index_keys, RowKind::DmSessions, ghost(2).view()), ByteView(junk)));
        ASSERT_TRUE(vault::vault_put_row(
            t, RowKind::Contacts,
            vault::row_key(*v->index_keys, RowKind::Contacts, ghost(3).view()), ByteView(junk)));
        // A pair whose ratchet breaks the send path's rules.
        PairState broken = pair_state(ghost(4));
        ASSERT_TRUE(save_peer_row(t, peer(4, DmAdmission::Accepted, true)));
        broken.ratchet.send_secret.reset();
        ASSERT_TRUE(save_pair_row(t, broken));
    });
    auto got = load();
    ASSERT_TRUE(got) << to_text(got.error());
    EXPECT_TRUE(got->pairs.contains(ghost(1)));
    EXPECT_FALSE(got->pairs.contains(ghost(2)));
    EXPECT_FALSE(got->pairs.contains(ghost(4)));
    EXPECT_FALSE(got->peers.contains(ghost(3)));
    EXPECT_TRUE(got->peers.contains(ghost(2)));
}

TEST_F(TablesTest, TakingAPendingRequestRewritesItsTable) {
    DmEngine e;
    e.pending_requests[ghost(1)] = PendingRequest{false, 3, std::nullopt};
    e.consent_marks[ghost(1)] = RequestSource{};
    write([&](vault::VaultTxn& t) {
        auto none = take_pending_request(t, e, ghost(2));
        ASSERT_TRUE(none && !*none);
        auto taken = take_pending_request(t, e, ghost(1));
        ASSERT_TRUE(taken && *taken);
        EXPECT_EQ((*taken)->received_at, 3u);
    });
    EXPECT_TRUE(e.consent_marks.empty());
    EXPECT_TRUE(named_present("dm/pending-requests/v2"));
    auto got = load();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->pending_requests.empty());
}

}  // namespace
}  // namespace velmora::dm
