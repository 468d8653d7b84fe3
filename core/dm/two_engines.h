// Test-only: two engines, each over its own vault in a temporary folder, with a dispatcher that
// runs every entry in a write transaction of its own, commits, and only then carries out the
// outputs: a send becomes a frame queued for the other engine on the twin stream, a close ends
// the link. Between the two the test may drop, duplicate, tamper with or hold back frames,
// restart an engine from its vault, and fail the k-th commit of a vault.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/dm/receive.h"
#include "core/dm/scope.h"
#include "core/dm/send.h"
#include "core/dm/tables.h"
#include "core/dm/test_support.h"
#include "core/vault/test_support.h"
#include "platform/crypto/x25519.h"

namespace velmora::dm::test {

// The message store as the engine sees it: every state set, and the ids it knows.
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

// History as the engine sees it: deliveries count only once their transaction commits.
struct RecordingHistory final : DmHistory {
    struct Entry {
        Id32 sender;
        vault::MessagePayload message;
        uint8_t origin = 0;
    };
    std::vector<Entry> entries;
    std::expected<uint8_t, std::string> deliver(vault::VaultTxn& txn, const Id32& sender,
                                                const Id32&, const vault::MessagePayload& m,
                                                uint8_t origin, uint64_t) override {
        txn.on_commit([this, e = Entry{sender, m, origin}] { entries.push_back(e); });
        return uint8_t{0};
    }
    std::vector<Bytes> received_bodies() const {
        std::vector<Bytes> out;
        for (const auto& e : entries)
            if (e.origin == kOriginReceived) out.push_back(e.message.body);
        return out;
    }
};

inline Id32 ghost_id(uint8_t n) {
    Id32 g{};
    g[0] = n;
    g[1] = 0x5A;
    return g;
}

struct Side {
    vault::test::TempFolder folder;
    vault::VaultHandlePtr vault;
    Id32 ghost;
    std::unique_ptr<DmEngine> engine;
    FakeMessages messages;
    RecordingHistory history;
    std::shared_ptr<ScriptedRandom> rng;

    DmPorts ports() { return DmPorts{messages, history}; }
};

// A frame in flight toward one side.
struct InFlight {
    wire::DmFrame frame;
    StreamContext ctx;
};

class TwoEngines {
  public:
    Side a, b;
    std::deque<InFlight> to_a, to_b;
    uint64_t now = 1'700'000'000;
    uint64_t next_stream = 100;
    uint16_t revision = 14;

    explicit TwoEngines(uint64_t seed = 1) {
        a.ghost = ghost_id(1);
        b.ghost = ghost_id(2);
        a.rng = std::make_shared<ScriptedRandom>(seed * 2 + 1);
        b.rng = std::make_shared<ScriptedRandom>(seed * 2 + 2);
        a.vault = vault::test::open_vault(a.folder.path, 0);
        b.vault = vault::test::open_vault(b.folder.path, 0);
        install_pair(seed);
        reload(a);
        reload(b);
    }

    Side& other(Side& s) { return &s == &a ? b : a; }
    std::deque<InFlight>& inbox(Side& s) { return &s == &a ? to_a : to_b; }

    // Restarts the side so that the k-th commit after the restart fails.
    void fail_commit_after_restart(Side& s, uint64_t k) {
        auto counting = std::make_shared<vault::FaultSeam>();
        reload(s, counting);
        uint64_t at_open = counting->count(vault::FaultPoint::Commit);
        reload(s, std::make_shared<vault::FaultSeam>(vault::FaultPlan{
                      vault::FaultPoint::Commit, at_open + k, vault::FaultAction::Fail}));
    }

    // Loads the engine again from its vault (a restart); `faults` replaces the vault's seam.
    void reload(Side& s, vault::FaultSeamPtr faults = nullptr) {
        s.engine.reset();
        s.vault.reset();
        s.vault = vault::test::open_vault(s.folder.path, 0, std::move(faults), false);
        ASSERT_TRUE(s.vault);
        auto txn = vault::vault_begin(*s.vault);
        ASSERT_TRUE(txn);
        auto e = load_dm_tables(*txn, s.ghost, s.rng, s.messages);
        ASSERT_TRUE(e) << to_text(e.error());
        ASSERT_TRUE(vault::vault_commit(std::move(*txn)));
        s.engine = std::make_unique<DmEngine>(std::move(*e));
    }

    // A link between the two: both pairs bound to twin streams of one fresh binding.
    void link_up() {
        StreamContext ctx;
        ctx.stream_id = next_stream++;
        ctx.binding[0] = static_cast<uint8_t>(ctx.stream_id);
        ctx.revision = revision;
        for (Side* s : {&a, &b}) {
            DmPair& pair = s->engine->pairs.at(other(*s).ghost);
            StreamContext mine = ctx;
            mine.scope_id =
                scope16(scope_pair_id(*s->engine->peers.at(other(*s).ghost).pair_secret));
            pair.transport = LiveTransport{ctx.stream_id, mine, revision};
            pair.sent_on_stream.clear();
        }
        for (Side* s : {&a, &b}) carry_out(*s, dm_on_link_event(*s->engine, other(*s).ghost));
    }
    void link_down() {
        for (Side* s : {&a, &b}) {
            auto& pair = s->engine->pairs.at(other(*s).ghost);
            if (pair.transport) on_stream_closed(*s->engine, pair.transport->stream_id);
        }
        to_a.clear();
        to_b.clear();
    }

    // One entry in its own transaction; the outputs are carried out only after the commit.
    template <class F>
    auto step(Side& s, F&& f) -> decltype(f(std::declval<vault::VaultTxn&>())) {
        auto txn = vault::vault_begin(*s.vault);
        EXPECT_TRUE(txn);
        auto r = f(*txn);
        if (!r) return r;
        if (auto c = vault::vault_commit(std::move(*txn)); !c) return dm_fail(c.error());
        return r;
    }

    DmResult<ByteArray<32>> send(Side& s, Bytes body, uint8_t nonce_salt = 0) {
        vault::MessagePayload m;
        s.rng->fill(MutByteView(m.nonce));
        m.nonce[15] ^= nonce_salt;
        m.sent_at = now * 1000;
        m.code = 1;
        m.body = std::move(body);
        auto r = step(s, [&](vault::VaultTxn& t) {
            return send_dm_message(*s.engine, t, s.history, s.ghost, other(s).ghost, m, *s.rng,
                                   now);
        });
        if (!r) return std::unexpected(r.error());
        carry_out(s, r->outputs);
        return *r->message_id;
    }

    // Delivers the next frame queued for `s`.
    DmResult<void> deliver_one(Side& s) {
        auto& q = inbox(s);
        InFlight f = std::move(q.front());
        q.pop_front();
        return receive(s, f.frame);
    }
    DmResult<void> receive(Side& s, const wire::DmFrame& frame) {
        auto& pair = s.engine->pairs.at(other(s).ghost);
        if (!pair.transport) return {};  // the link is gone: the frame is lost
        StreamContext ctx = pair.transport->context;
        auto r = step(s, [&](vault::VaultTxn& t) {
            return receive_dm_frame(*s.engine, t, s.ports(), s.ghost, ctx, frame, now);
        });
        if (!r) {
            // The node closes the stream on a failed step.
            on_stream_closed(*s.engine, ctx.stream_id);
            auto& peer_pair = other(s).engine->pairs.at(s.ghost);
            if (peer_pair.transport) on_stream_closed(*other(s).engine, ctx.stream_id);
            return std::unexpected(r.error());
        }
        carry_out(s, *r);
        return {};
    }
    // Delivers everything in flight, both ways, until quiet; a failed step stops it.
    DmResult<void> settle() {
        while (!to_a.empty() || !to_b.empty()) {
            Side& s = !to_b.empty() ? b : a;
            if (auto r = deliver_one(s); !r) return r;
        }
        return {};
    }

    void carry_out(Side& s, const DmOutputs& out) {
        for (const auto& action : out.actions) {
            if (const auto* send = std::get_if<SendFrameAction>(&action)) {
                auto& peer_pair = other(s).engine->pairs.at(s.ghost);
                if (!peer_pair.transport || peer_pair.transport->stream_id != send->stream_id)
                    continue;
                carried.push_back(send->frame);
                inbox(other(s)).push_back(InFlight{send->frame, peer_pair.transport->context});
            } else if (std::holds_alternative<CloseStreamAction>(action)) {
                link_down();
            }
        }
    }

    std::vector<wire::DmFrame> carried;  // every frame ever put on a link

    // No message key was ever used for two different ciphertexts.
    bool no_key_reused() const {
        std::map<std::pair<ByteArray<32>, uint32_t>, Bytes> seen;
        for (const auto& f : carried) {
            const auto* s = std::get_if<wire::DmSealed>(&f.v);
            if (!s) continue;
            auto [it, fresh] = seen.emplace(std::pair(s->ratchet_key, s->number), s->ciphertext);
            if (!fresh && it->second != s->ciphertext) return false;
        }
        return true;
    }

    Bytes pair_row(Side& s) {
        auto txn = vault::vault_begin(*s.vault);
        auto key =
            vault::row_key(*s.vault->index_keys, vault::RowKind::DmSessions, other(s).ghost.view());
        auto row = vault::vault_get_row(*txn, vault::RowKind::DmSessions, key);
        EXPECT_TRUE(row && *row);
        return row && *row ? Bytes(view(**row).begin(), view(**row).end()) : Bytes{};
    }

    // Both sides Accepted with one pair secret and a started ratchet, written to their vaults
    // (the engines see it after a reload).
    void install_pair(uint64_t seed) {
        ScriptedRandom rng(seed + 77);
        Secret<32> root, eph, pair_secret;
        rng.fill(root.mut());
        rng.fill(eph.mut());
        rng.fill(pair_secret.mut());
        Secret<32> root2 = root.clone();
        ByteArray<32> responder_key = crypto::x25519_public_key(eph);
        auto init = ratchet_start_initiator(root, responder_key, rng);
        ASSERT_TRUE(init);
        RatchetState resp = ratchet_start_responder(root2, eph);
        write_side(a, b.ghost, new_pair_session(std::move(*init), b.ghost, responder_key),
                   pair_secret);
        write_side(b, a.ghost, new_pair_session(std::move(resp), a.ghost, std::nullopt),
                   pair_secret);
    }

  private:
    void write_side(Side& s, const Id32& peer, PairState state, const Secret<32>& secret) {
        auto txn = vault::vault_begin(*s.vault);
        ASSERT_TRUE(txn);
        DmPeer p;
        p.ghost = peer;
        p.static_binding.static_key[0] = peer[0];
        p.pair_secret = secret.clone();
        p.admission = DmAdmission::Accepted;
        ASSERT_TRUE(save_peer_row(*txn, p));
        ASSERT_TRUE(save_pair_row(*txn, state));
        ASSERT_TRUE(vault::vault_commit(std::move(*txn)));
    }
};

}  // namespace velmora::dm::test
