// Shared pieces of the message-store tests: a real vault in a temporary folder, a context with a
// recording notice sink and blob-claim double, and message builders.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/vault/msgstore/delete.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/purge.h"
#include "core/vault/msgstore/shared.h"
#include "core/vault/msgstore/store.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/test_support.h"
#include "core/vault/walk.h"

namespace velmora::vault::test {

inline Id32 idn(uint8_t n, uint8_t salt = 0) {
    Id32 id{};
    id[0] = salt;
    id[31] = n;
    return id;
}

struct RecordingSink : NoticeSink {
    std::vector<Notice> notices;
    void deliver(Notice n) override { notices.push_back(std::move(n)); }
};

// Keeps each blob's claim origins, like the blob rows would.
struct ClaimsDouble : BlobClaims {
    std::map<Id32, std::vector<ClaimOrigin>> claims;
    std::vector<ClaimOrigin> released;
    VaultResult<void> add_blob_claim(VaultTxn&, const content::BlobRef& b,
                                     const ClaimOrigin& o) override {
        claims[b.id].push_back(o);
        return {};
    }
    VaultResult<void> release_blob_claim(VaultTxn&, const content::BlobRef& b,
                                         const ClaimOrigin& o) override {
        released.push_back(o);
        auto& list = claims[b.id];
        if (auto it = std::find(list.begin(), list.end(), o); it != list.end()) list.erase(it);
        return {};
    }
    VaultResult<std::optional<Bytes>> read_blob_row(VaultTxn&, const content::BlobRef& b) override {
        if (!claims.contains(b.id)) return std::optional<Bytes>{};
        return std::optional<Bytes>(to_bytes(b.id.view()));
    }
};

struct PolicyDouble : ActivityPolicy {
    std::set<Id32> excluded_actors;
    std::set<Id32> muted_channel, muted_direct;
    VaultResult<bool> activity_excluded(VaultTxn&, const Id32& actor,
                                        const wire::ConvRef&) override {
        return excluded_actors.contains(actor);
    }
    VaultResult<std::set<Id32>> muted_actors(VaultTxn&, bool channel) override {
        return channel ? muted_channel : muted_direct;
    }
};

inline const Id32 kOwn = idn(1, 0xAA);
inline const Id32 kPeer = idn(2, 0xBB);
inline const Id32 kThird = idn(3, 0xCC);
inline const wire::ConvRef kGroupConv = wire::ConvChannel{idn(9, 0x77), 3};

inline StoredMessage msg(const Id32& id, const Id32& author, content::MessageContent c,
                         uint64_t sent_at = 1'000'000, wire::ConvRef conv = kGroupConv) {
    StoredMessage m;
    m.id = id;
    m.conv = std::move(conv);
    m.author = author;
    m.sent_at = sent_at;
    m.received_at = sent_at / 1000;
    m.content = std::move(c);
    return m;
}
inline content::MessageContent text(std::string t) {
    return content::TextContent{std::move(t), std::nullopt, {}, std::nullopt};
}

class StoreFixture : public ::testing::Test {
  protected:
    void SetUp() override { reopen(); }
    void reopen(FaultSeamPtr faults = nullptr, bool create = true) {
        v.reset();
        v = open_vault(folder.path, 0, std::move(faults), create);
        ctx = MsgStoreCtx{kOwn, shared, claims, policy, {}};
    }
    VaultTxn begin() {
        auto t = vault_begin(*v);
        EXPECT_TRUE(t.has_value());
        return std::move(*t);
    }
    // Stores the messages in one committed transaction; the outcome of the last.
    StoreOutcome store(std::vector<StoredMessage> ms, uint8_t flag = 0) {
        auto t = begin();
        StoreOutcome last{};
        for (const auto& m : ms) {
            auto o = store_message_rows(ctx, t, m, flag);
            EXPECT_TRUE(o.has_value()) << (o ? "" : fmt_vault_error(o.error()));
            if (o) last = *o;
        }
        EXPECT_TRUE(vault_commit(std::move(t)).has_value());
        return last;
    }
    std::optional<FoundMessage> find(const Id32& id, wire::ConvRef conv = kGroupConv) {
        auto r = read_message_index(*v, kOwn, conv, id);
        EXPECT_TRUE(r.has_value());
        return r ? std::move(*r) : std::nullopt;
    }
    uint64_t rows_of(RowKind k) { return *count_kind_rows(*v, k); }

    TempFolder folder;
    VaultHandlePtr v;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    MessageStoreSharedPtr shared = [this] {
        auto s = std::make_shared<MessageStoreShared>();
        s->sink = sink;
        return s;
    }();
    std::shared_ptr<ClaimsDouble> claims = std::make_shared<ClaimsDouble>();
    std::shared_ptr<PolicyDouble> policy = std::make_shared<PolicyDouble>();
    MsgStoreCtx ctx;
};

}  // namespace velmora::vault::test
