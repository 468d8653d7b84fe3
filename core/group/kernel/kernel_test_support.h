// Test-only: a group of members with real keys, a roster built by hand, and signed intents.
#pragma once

#include <deque>
#include <optional>

#include "core/group/kernel/kernel.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/ed25519.h"

namespace velmora::group::test {

inline crypto::Ed25519KeyPair key_from(uint32_t n) {
    ByteArray<32> seed{};
    for (int i = 0; i < 4; ++i) seed[i] = static_cast<uint8_t>(n >> (8 * i));
    seed[31] = 0x5A;
    return crypto::ed25519_from_seed(Secret<32>(seed));
}

struct Person {
    crypto::Ed25519KeyPair key;
    std::optional<crypto::Ed25519KeyPair> slot;
    uint64_t slot_epoch = 0;
    GhostKey ghost() const { return key.public_key; }
};

inline wire::SlotCert slot_cert_of(const Person& p) {
    wire::SlotCert cert;
    cert.identity_key = p.ghost();
    cert.slot_key = p.slot->public_key;
    cert.epoch = p.slot_epoch;
    return cert;
}

// A group whose first person owns it. People are kept in a deque so references stay put.
struct TestGroup {
    Id32 group_id{};
    std::deque<Person> people;
    Roster roster;
    KernelState state;
    uint64_t epoch = 20;

    explicit TestGroup(std::size_t members, uint32_t seed_base = 1000) {
        group_id.fill(0x47);
        for (std::size_t i = 0; i < members; ++i) add_person(seed_base + static_cast<uint32_t>(i));
        for (std::size_t i = 0; i < members; ++i) seat(i, static_cast<uint32_t>(i));
        state = genesis_state(people[0].ghost(), "Test group", GroupMode::Private);
    }

    std::size_t add_person(uint32_t seed, bool with_slot = false, uint64_t slot_epoch = 3) {
        Person p{key_from(seed), std::nullopt, 0};
        if (with_slot) {
            p.slot = key_from(seed + 0x100000);
            p.slot_epoch = slot_epoch;
        }
        people.push_back(std::move(p));
        return people.size() - 1;
    }
    void give_slot(std::size_t who, uint64_t slot_epoch) {
        people[who].slot = key_from(0x200000 + static_cast<uint32_t>(who));
        people[who].slot_epoch = slot_epoch;
    }
    void seat(std::size_t who, uint32_t leaf, bool bound = true) {
        roster.members.push_back(RosterMember{people[who].ghost(), leaf, bound});
        if (people[who].slot) roster.slot_certs.push_back({leaf, slot_cert_of(people[who])});
    }
    uint32_t leaf_of(std::size_t who) const {
        for (const RosterMember& m : roster.members)
            if (m.ghost == people[who].ghost()) return m.leaf;
        return 0xFFFFFFFF;
    }
    GhostKey ghost(std::size_t who) const { return people[who].ghost(); }

    ValidationContext ctx() const { return ValidationContext{state, roster, epoch}; }

    wire::Intent sign(std::size_t who, wire::IntentBody body, uint64_t counter = 0,
                      std::optional<uint64_t> parent = std::nullopt, bool by_slot = false) const {
        const Person& p = people[who];
        ByteArray<16> stamp{};
        if (counter) stamp = make_stamp(counter, {1, 2, 3, 4});
        const KeySigner signer(p.ghost(), by_slot ? *p.slot : p.key);
        return encode_kernel_intent(group_id, signer, std::move(body), stamp,
                                    parent.value_or(epoch));
    }
    AppliedIntent applied(std::size_t who, wire::IntentBody body, uint64_t counter = 0) const {
        return AppliedIntent{sign(who, std::move(body), counter), std::nullopt};
    }

    // Leaf facts of a joiner's new leaf with the given leaf key.
    LeafFacts facts(std::size_t who, const ByteArray<32>& leaf_key) const {
        LeafFacts f;
        f.leaf_key = leaf_key;
        f.credential = people[who].ghost();
        if (people[who].slot) f.slot_cert = slot_cert_of(people[who]);
        return f;
    }
    Bytes ticket_message(std::size_t joiner, const ByteArray<32>& key,
                         uint64_t ticket_epoch) const {
        Bytes m(group_id.begin(), group_id.end());
        const GhostKey g = ghost(joiner);
        m.insert(m.end(), g.begin(), g.end());
        m.insert(m.end(), key.begin(), key.end());
        for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(ticket_epoch >> (8 * i)));
        return m;
    }
    // A Join by `joiner` sponsored by `sponsor`.
    AppliedIntent sponsored_join(std::size_t joiner, std::size_t sponsor,
                                 const ByteArray<32>& leaf_key, uint64_t counter = 0) const {
        wire::SponsorTicket t;
        t.sponsor = ghost(sponsor);
        t.key = leaf_key;
        t.epoch = epoch;
        t.signature = wire::sign_domain(people[sponsor].key, wire::SignDomain::TicketM,
                                        ticket_message(joiner, leaf_key, epoch));
        wire::Join j{Bytes{1, 2, 3}, t};
        return AppliedIntent{sign(joiner, j, counter), facts(joiner, leaf_key)};
    }
    // A Join by `joiner` with an invite whose ticket key pair is `ticket`.
    AppliedIntent invited_join(std::size_t joiner, const crypto::Ed25519KeyPair& ticket,
                               const ByteArray<32>& leaf_key, uint64_t counter = 0) const {
        wire::InviteTicket t;
        t.invite_id = invite_id_of(ticket.public_key);
        t.key = leaf_key;
        t.epoch = epoch;
        Bytes labelled{'v', 'e', 'l', 'm', 'o', 'r', 'a', '/', 't',
                       'i', 'c', 'k', 'e', 't', '/', 'v', '1'};
        const Bytes m = ticket_message(joiner, leaf_key, epoch);
        labelled.insert(labelled.end(), m.begin(), m.end());
        t.signature = crypto::ed25519_sign(ticket, labelled);
        wire::Join j{Bytes{4, 5}, t};
        return AppliedIntent{sign(joiner, j, counter), facts(joiner, leaf_key)};
    }
    static ByteArray<8> invite_id_of(const ByteArray<32>& ticket_key) {
        const ByteArray<32> h = crypto::blake3(ticket_key);
        ByteArray<8> id{};
        std::copy_n(h.begin(), 8, id.begin());
        return id;
    }

    // Applies and adopts the result, moving the roster as the commit's proposals would.
    std::expected<Applied, Refused> commit(std::span<const AppliedIntent> intents) {
        auto out = apply_intent(ctx(), group_id, intents);
        if (!out) return out;
        adopt(*out, intents);
        return out;
    }
    void adopt(const Applied& a, std::span<const AppliedIntent> intents) {
        state = a.state;
        for (uint32_t leaf : a.removed) {
            std::erase_if(roster.members, [&](const RosterMember& m) { return m.leaf == leaf; });
            std::erase_if(roster.slot_certs, [&](const LeafSlotCert& c) { return c.leaf == leaf; });
        }
        for (const auto& [author, leaf_key] : a.joined) {
            uint32_t leaf = 0;
            while (roster_at(roster, leaf)) ++leaf;
            roster.members.push_back(RosterMember{author, leaf, true});
            for (const AppliedIntent& i : intents)
                if (i.intent.author == author && i.leaf && i.leaf->leaf_key == leaf_key &&
                    i.leaf->slot_cert)
                    roster.slot_certs.push_back({leaf, *i.leaf->slot_cert});
        }
        epoch += 1;
    }
};

}  // namespace velmora::group::test
