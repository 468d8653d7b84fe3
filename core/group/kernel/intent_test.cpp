// Intent identifiers, stamps, signatures, replacement in the pending pool and the batch order.
#include "core/group/kernel/intent.h"

#include <gtest/gtest.h>

#include "core/group/kernel/kernel.h"
#include "core/group/kernel/kernel_test_support.h"
#include "platform/crypto/blake3.h"

namespace velmora::group {
namespace {

using test::TestGroup;

TEST(IntentId, IsTheHashOfLabelAndSignature) {
    TestGroup g{2};
    const auto intent = g.sign(0, wire::Refresh{});
    Bytes input{'v', 'e', 'l', 'm', 'o', 'r', 'a', '/', 'i', 'n',
                't', 'e', 'n', 't', '-', 'i', 'd', '/', 'v', '1'};
    input.insert(input.end(), intent.signature.begin(), intent.signature.end());
    ASSERT_EQ(input.size(), 84u);
    EXPECT_EQ(derive_intent_id(intent), crypto::blake3(input));
    // Only the signature counts; another stamp means another signature and another id.
    auto copy = intent;
    copy.parent_epoch += 1;
    EXPECT_EQ(derive_intent_id(copy), derive_intent_id(intent));
    EXPECT_NE(derive_intent_id(g.sign(0, wire::Refresh{}, 7)), derive_intent_id(intent));
}

TEST(IntentStamp, MagicAndCounter) {
    const ByteArray<16> s = make_stamp(0x0102030405060708, {9, 9, 9, 9});
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), (Bytes{0x56, 0x53, 0x74, 0x31}));
    EXPECT_EQ(stamp_counter(s), 0x0102030405060708u);
    ByteArray<16> three = s;
    three[3] = 0x00;  // three magic bytes only
    EXPECT_EQ(stamp_counter(three), 0u);
    EXPECT_FALSE(is_stamped(ByteArray<16>{}));
    ByteArray<16> old_magic = s;
    old_magic[0] = 0x57;
    EXPECT_EQ(stamp_counter(old_magic), 0u);
}

TEST(IntentSignature, SignedBytesAndRules) {
    TestGroup g{3};
    const auto intent = g.sign(1, wire::Leave{1}, 5, 0x0102);
    const Bytes signed_bytes = intent_signed_bytes(intent, g.group_id);
    // Group id, author, stamp, the parent epoch as 8 big-endian bytes, then the body.
    ASSERT_EQ(signed_bytes.size(), 32u + 32 + 16 + 8 + 2);
    EXPECT_EQ(Bytes(signed_bytes.begin() + 80, signed_bytes.begin() + 88),
              (Bytes{0, 0, 0, 0, 0, 0, 0x01, 0x02}));
    EXPECT_EQ(Bytes(signed_bytes.end() - 2, signed_bytes.end()), (Bytes{2, 1}));
    Bytes domain_input{'v', 'e', 'l', 'm', 'o', 'r', 'a', '/', 'i',
                       'n', 't', 'e', 'n', 't', '/', 'v', '1'};
    domain_input.insert(domain_input.end(), signed_bytes.begin(), signed_bytes.end());
    EXPECT_TRUE(crypto::ed25519_verify(g.ghost(1), domain_input, intent.signature));
    EXPECT_TRUE(check_intent_signature_roster(intent, g.group_id, g.roster));

    // Copied into another group, it fails.
    Id32 other = g.group_id;
    other[0] ^= 1;
    EXPECT_FALSE(check_intent_signature_roster(intent, other, g.roster));

    // Signed under another domain, it fails.
    auto wrong_domain = intent;
    wrong_domain.signature =
        wire::sign_domain(g.people[1].key, wire::SignDomain::TicketM, signed_bytes);
    EXPECT_FALSE(check_intent_signature_roster(wrong_domain, g.group_id, g.roster));

    // Other kinds verify under the roster's slot certificates of the author.
    TestGroup s{3};
    s.give_slot(2, 4);
    s.roster = {};
    for (std::size_t i = 0; i < 3; ++i) s.seat(i, static_cast<uint32_t>(i));
    const auto by_slot = s.sign(2, wire::Leave{2}, 0, std::nullopt, true);
    EXPECT_TRUE(check_intent_signature_roster(by_slot, s.group_id, s.roster));
    Roster without = s.roster;
    without.slot_certs.clear();
    EXPECT_FALSE(check_intent_signature_roster(by_slot, s.group_id, without));

    // A Join verifies under its own leaf's slot certificate, not the roster's.
    const std::size_t joiner = s.add_person(9000, true, 1);
    AppliedIntent join = s.sponsored_join(joiner, 0, ByteArray<32>{1});
    join.intent = s.sign(joiner, join.intent.body, 0, std::nullopt, true);
    EXPECT_TRUE(intent_signature_valid(join, s.group_id, s.roster));
    join.leaf->slot_cert.reset();
    EXPECT_FALSE(intent_signature_valid(join, s.group_id, s.roster));
}

TEST(TicketSignature, SponsorTicketsUseTheTicketDomain) {
    TestGroup g{2};
    const std::size_t joiner = g.add_person(31);
    const AppliedIntent join = g.sponsored_join(joiner, 1, ByteArray<32>{5});
    const auto& ticket =
        std::get<wire::SponsorTicket>(std::get<wire::Join>(join.intent.body).ticket);
    // Group id, joiner, ticket key, epoch big-endian: 104 bytes after the domain label.
    Bytes message{'v', 'e', 'l', 'm', 'o', 'r', 'a', '/', 't', 'i',
                  'c', 'k', 'e', 't', '-', 'm', '/', 'v', '1'};
    const Bytes body = g.ticket_message(joiner, ticket.key, ticket.epoch);
    ASSERT_EQ(body.size(), 104u);
    message.insert(message.end(), body.begin(), body.end());
    EXPECT_TRUE(crypto::ed25519_verify(g.ghost(1), message, ticket.signature));
    EXPECT_TRUE(validate_intent(g.group_id, g.ctx(), join).has_value());
}

wire::UpdateGroup update(bool name, bool icon) {
    wire::UpdateGroup u;
    if (name) u.name = "n";
    if (icon) u.icon = std::optional<wire::BlobRef>();
    return u;
}

TEST(PendingPool, ReplacementRules) {
    TestGroup g{2};
    IntentHistory history;
    auto add = [&](PendingPool& pool, const wire::Intent& i) {
        pool[derive_intent_id(i)] = AppliedIntent{i, std::nullopt};
        return derive_intent_id(i);
    };
    {
        // A name-only update replaces a pending name-only one, not one that set name and icon.
        PendingPool pool;
        const auto name_only = add(pool, g.sign(0, update(true, false), 5));
        const auto name_icon = add(pool, g.sign(0, update(true, true), 6));
        auto r = pending_superseded_by(pool, history, g.sign(0, update(true, false), 9));
        ASSERT_TRUE(std::holds_alternative<std::vector<IntentId>>(r));
        EXPECT_EQ(std::get<std::vector<IntentId>>(r), std::vector<IntentId>{name_only});
        (void)name_icon;
    }
    {
        // An older stamp is stale against a pending newer one of the same fields; a smaller
        // or equal identifier at an equal counter is stale as well.
        PendingPool pool;
        const auto pending = g.sign(0, update(true, false), 9);
        add(pool, pending);
        EXPECT_TRUE(std::holds_alternative<Stale>(
            pending_superseded_by(pool, history, g.sign(0, update(true, false), 8))));
        EXPECT_TRUE(std::holds_alternative<Stale>(pending_superseded_by(pool, history, pending)));
        // Two candidates at counter 9: the one whose id is smaller than the pending one is stale.
        for (int i = 0; i < 6; ++i) {
            const auto other = g.sign(0, update(true, false), 9, g.epoch - i);
            const bool not_larger = derive_intent_id(other) <= derive_intent_id(pending);
            EXPECT_EQ(std::holds_alternative<Stale>(pending_superseded_by(pool, history, other)),
                      not_larger);
        }
    }
    {
        // An unstamped intent is never stale against the pool and replaces what it covers.
        PendingPool pool;
        const auto a = add(pool, g.sign(0, update(true, false), 50));
        const auto b = add(pool, g.sign(0, update(false, true), 51));
        auto r = pending_superseded_by(pool, history, g.sign(0, update(true, true), 0));
        ASSERT_TRUE(std::holds_alternative<std::vector<IntentId>>(r));
        EXPECT_EQ(std::get<std::vector<IntentId>>(r).size(), 2u);
        (void)a;
        (void)b;
    }
    {
        // A Kick has no field keys: never superseded, never replaces anything.
        PendingPool pool;
        add(pool, g.sign(0, wire::Kick{1, g.ghost(1)}, 4));
        auto r = pending_superseded_by(pool, history, g.sign(0, wire::Kick{1, g.ghost(1)}, 5));
        ASSERT_TRUE(std::holds_alternative<std::vector<IntentId>>(r));
        EXPECT_TRUE(std::get<std::vector<IntentId>>(r).empty());
    }
    {
        // History: a field applied with a newer stamp makes an older intent stale.
        const auto older = g.sign(0, update(true, false), 3);
        history[{g.ghost(0), FieldKey{FieldKind::Name}}] = StampMark{4, IntentId{}};
        EXPECT_TRUE(intent_is_superseded(history, older));
        EXPECT_FALSE(intent_is_superseded(history, g.sign(0, update(true, true), 3)));
        EXPECT_FALSE(intent_is_superseded(history, g.sign(0, update(true, false), 0)));
    }
}

TEST(BatchOrder, Cases) {
    TestGroup g{2};
    auto policy = [&](bool group, uint32_t key, uint64_t counter, bool value = true) {
        wire::SetPolicyField p;
        if (!group) p.scope = wire::PolicyChannel{0};
        p.key = key;
        if (value) p.value = Bytes{0, 0, 0, 5};
        return g.sign(0, p, counter);
    };
    const auto cap = policy(true, 0x05000002, 1);
    const auto cap_cleared = policy(true, 0x05000002, 1, false);
    const auto channel_cap = policy(false, 0x05000002, 1);
    const auto other_key = policy(true, 0x05000009, 1);
    const auto join = g.sponsored_join(1, 0, ByteArray<32>{3}, 2).intent;
    EXPECT_EQ(intent_batch_class(cap), 1);
    EXPECT_EQ(intent_batch_class(cap_cleared), 1);
    EXPECT_EQ(intent_batch_class(channel_cap), 3);
    EXPECT_EQ(intent_batch_class(other_key), 3);
    EXPECT_EQ(intent_batch_class(join), 2);
    EXPECT_EQ(intent_batch_class(g.sign(0, wire::Refresh{})), 0);

    // Arrival order: other policy first, then the join, the cap last; ordinary changes between.
    const auto stamped5 = g.sign(0, wire::Refresh{}, 5);
    const auto big = g.sign(0, wire::Refresh{}, 0x8000000000000000);
    const auto unstamped = g.sign(0, wire::Refresh{}, 0);
    const auto one = g.sign(0, wire::Refresh{}, 1);
    std::vector<AppliedIntent> batch;
    for (const auto& i : {other_key, join, big, stamped5, unstamped, one, cap})
        batch.push_back(AppliedIntent{i, std::nullopt});
    std::vector<const AppliedIntent*> refs;
    for (const auto& a : batch) refs.push_back(&a);
    sort_intent_batch(refs);
    std::vector<wire::Intent> order;
    for (const auto* r : refs) order.push_back(r->intent);
    EXPECT_EQ(order,
              (std::vector<wire::Intent>{unstamped, one, stamped5, big, cap, join, other_key}));

    // Unstamped intents of one class follow their identifiers, whatever their arrival order.
    const auto u1 = g.sign(0, wire::Leave{0});
    const auto u2 = g.sign(1, wire::Leave{1});
    std::vector<AppliedIntent> two{{u1, std::nullopt}, {u2, std::nullopt}};
    std::vector<const AppliedIntent*> a{&two[0], &two[1]}, b{&two[1], &two[0]};
    sort_intent_batch(a);
    sort_intent_batch(b);
    EXPECT_EQ(a, b);
    EXPECT_LT(derive_intent_id(a[0]->intent), derive_intent_id(a[1]->intent));
    // Equal keys keep their order.
    std::vector<AppliedIntent> same{{u1, std::nullopt}, {u1, std::nullopt}};
    std::vector<const AppliedIntent*> c{&same[1], &same[0]};
    sort_intent_batch(c);
    EXPECT_EQ(c[0], &same[1]);

    // The plain order: counter, then id.
    std::vector<wire::Intent> plain{big, unstamped, one};
    sort_intents_by_order(plain);
    EXPECT_EQ(plain, (std::vector<wire::Intent>{unstamped, one, big}));
}

}  // namespace
}  // namespace velmora::group
