#include "core/group/kernel/intent.h"

#include <algorithm>

#include "platform/crypto/blake3.h"

namespace velmora::group {

namespace {

void put_be64(Bytes& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool is_join_or_rejoin(const wire::Intent& intent) {
    return std::holds_alternative<wire::Join>(intent.body) ||
           std::holds_alternative<wire::Rejoin>(intent.body);
}

bool verifies(const ByteArray<32>& key, ByteView message, const ByteArray<64>& signature) {
    return wire::verify_domain_signature(key, wire::SignDomain::Intent, message, signature);
}

}  // namespace

IntentId derive_intent_id(const wire::Intent& intent) {
    Bytes input(kIntentIdLabel.begin(), kIntentIdLabel.end());
    input.insert(input.end(), intent.signature.begin(), intent.signature.end());
    return crypto::blake3(input);
}

ByteArray<8> intent_id_prefix(const IntentId& id) {
    ByteArray<8> out{};
    std::copy_n(id.begin(), 8, out.begin());
    return out;
}

bool is_stamped(const ByteArray<16>& stamp) {
    return std::equal(kStampMagic.begin(), kStampMagic.end(), stamp.begin());
}

uint64_t stamp_counter(const ByteArray<16>& stamp) {
    if (!is_stamped(stamp)) return 0;
    uint64_t v = 0;
    for (int i = 4; i < 12; ++i) v = (v << 8) | stamp[i];
    return v;
}

ByteArray<16> make_stamp(uint64_t counter, const ByteArray<4>& random) {
    ByteArray<16> s{};
    std::copy(kStampMagic.begin(), kStampMagic.end(), s.begin());
    for (int i = 0; i < 8; ++i) s[4 + i] = static_cast<uint8_t>(counter >> (8 * (7 - i)));
    std::copy(random.begin(), random.end(), s.begin() + 12);
    return s;
}

Bytes intent_signed_bytes(const wire::Intent& intent, const Id32& group_id) {
    Bytes out(group_id.begin(), group_id.end());
    out.insert(out.end(), intent.author.begin(), intent.author.end());
    out.insert(out.end(), intent.stamp.begin(), intent.stamp.end());
    put_be64(out, intent.parent_epoch);
    auto body = try_encode(intent.body);
    if (body) out.insert(out.end(), body->begin(), body->end());
    return out;
}

ByteArray<64> KeySigner::sign(wire::SignDomain domain, ByteView message) const {
    return wire::sign_domain(key_, domain, message);
}

wire::Intent encode_kernel_intent(const Id32& group_id, const IntentSigner& signer,
                                  wire::IntentBody body, const ByteArray<16>& stamp,
                                  uint64_t parent_epoch) {
    wire::Intent intent;
    intent.author = signer.ghost();
    intent.stamp = stamp;
    intent.parent_epoch = parent_epoch;
    intent.body = std::move(body);
    intent.signature = signer.sign(wire::SignDomain::Intent, intent_signed_bytes(intent, group_id));
    return intent;
}

bool check_intent_signature(const AppliedIntent& applied, const Id32& group_id) {
    const wire::Intent& intent = applied.intent;
    const Bytes message = intent_signed_bytes(intent, group_id);
    if (verifies(intent.author, message, intent.signature)) return true;
    if (!is_join_or_rejoin(intent) || !applied.leaf || !applied.leaf->slot_cert) return false;
    const wire::SlotCert& cert = *applied.leaf->slot_cert;
    return cert.identity_key == intent.author && verifies(cert.slot_key, message, intent.signature);
}

bool check_intent_signature_roster(const wire::Intent& intent, const Id32& group_id,
                                   const Roster& roster) {
    const Bytes message = intent_signed_bytes(intent, group_id);
    if (verifies(intent.author, message, intent.signature)) return true;
    for (const LeafSlotCert& entry : roster.slot_certs)
        if (entry.cert.identity_key == intent.author &&
            verifies(entry.cert.slot_key, message, intent.signature))
            return true;
    return false;
}

bool intent_signature_valid(const AppliedIntent& applied, const Id32& group_id,
                            const Roster& roster) {
    if (is_join_or_rejoin(applied.intent)) return check_intent_signature(applied, group_id);
    return check_intent_signature_roster(applied.intent, group_id, roster);
}

std::vector<FieldKey> intent_field_keys(const wire::Intent& intent) {
    std::vector<FieldKey> keys;
    if (std::holds_alternative<wire::Join>(intent.body)) {
        keys.push_back({FieldKind::Join});
    } else if (const auto* u = std::get_if<wire::UpdateGroup>(&intent.body)) {
        if (u->name) keys.push_back({FieldKind::Name});
        if (u->icon) keys.push_back({FieldKind::Icon});
        if (u->mode) keys.push_back({FieldKind::Mode});
    } else if (const auto* p = std::get_if<wire::SetPolicyField>(&intent.body)) {
        FieldKey k{FieldKind::Policy};
        if (const auto* c = std::get_if<wire::PolicyChannel>(&p->scope)) {
            k.channel_scope = true;
            k.channel = c->channel;
        }
        k.policy_key = p->key;
        keys.push_back(k);
    }
    return keys;
}

bool intent_fields_cover(const wire::Intent& a, const wire::Intent& b) {
    if (a.body.index() != b.body.index()) return false;
    if (!std::holds_alternative<wire::Join>(a.body) &&
        !std::holds_alternative<wire::UpdateGroup>(a.body) &&
        !std::holds_alternative<wire::SetPolicyField>(a.body))
        return false;
    const auto ka = intent_field_keys(a);
    for (const FieldKey& k : intent_field_keys(b))
        if (std::find(ka.begin(), ka.end(), k) == ka.end()) return false;
    return true;
}

bool intent_newer_than(const wire::Intent& a, const wire::Intent& b) {
    if (!is_stamped(a.stamp) || !is_stamped(b.stamp)) return true;
    const uint64_t ca = stamp_counter(a.stamp), cb = stamp_counter(b.stamp);
    if (ca != cb) return ca > cb;
    return derive_intent_id(a) > derive_intent_id(b);
}

bool intent_is_superseded(const IntentHistory& history, const wire::Intent& intent) {
    if (!is_stamped(intent.stamp)) return false;
    const auto keys = intent_field_keys(intent);
    if (keys.empty()) return false;
    const uint64_t counter = stamp_counter(intent.stamp);
    const IntentId id = derive_intent_id(intent);
    for (const FieldKey& k : keys) {
        auto it = history.find({intent.author, k});
        if (it == history.end()) return false;
        const StampMark& m = it->second;
        const bool at_least_as_new = m.counter > counter || (m.counter == counter && m.id >= id);
        if (!at_least_as_new) return false;
    }
    return true;
}

std::variant<Stale, std::vector<IntentId>> pending_superseded_by(const PendingPool& pool,
                                                                 const IntentHistory& history,
                                                                 const wire::Intent& intent) {
    if (intent_is_superseded(history, intent)) return Stale{};
    const IntentId new_id = derive_intent_id(intent);
    if (is_stamped(intent.stamp)) {
        const uint64_t counter = stamp_counter(intent.stamp);
        for (const auto& [id, pending] : pool) {
            const wire::Intent& p = pending.intent;
            if (p.author != intent.author || !is_stamped(p.stamp)) continue;
            if (!intent_fields_cover(p, intent)) continue;
            const uint64_t pc = stamp_counter(p.stamp);
            if (pc > counter || (pc == counter && !(new_id > id))) return Stale{};
        }
    }
    std::vector<IntentId> replaced;
    for (const auto& [id, pending] : pool) {
        const wire::Intent& p = pending.intent;
        if (p.author != intent.author || id == new_id) continue;
        if (intent_fields_cover(intent, p) && intent_newer_than(intent, p)) replaced.push_back(id);
    }
    return replaced;
}

uint8_t intent_batch_class(const wire::Intent& intent) {
    if (std::holds_alternative<wire::Join>(intent.body)) return 2;
    if (const auto* p = std::get_if<wire::SetPolicyField>(&intent.body)) {
        const bool group_scope = std::holds_alternative<wire::PolicyGroup>(p->scope);
        return group_scope && p->key == 0x05000002 ? 1 : 3;
    }
    return 0;
}

IntentBatchKey intent_batch_key(const wire::Intent& intent) {
    return {intent_batch_class(intent), stamp_counter(intent.stamp), derive_intent_id(intent)};
}

void sort_intent_batch(std::vector<const AppliedIntent*>& refs) {
    if (refs.size() < 2) return;
    std::vector<std::pair<IntentBatchKey, const AppliedIntent*>> keyed;
    keyed.reserve(refs.size());
    for (const AppliedIntent* r : refs) keyed.emplace_back(intent_batch_key(r->intent), r);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = keyed[i].second;
}

void sort_intents_by_order(std::vector<wire::Intent>& intents) {
    if (intents.size() < 2) return;
    std::vector<std::pair<IntentEntry, std::size_t>> keyed;
    for (std::size_t i = 0; i < intents.size(); ++i)
        keyed.push_back({{stamp_counter(intents[i].stamp), derive_intent_id(intents[i])}, i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.counter, a.first.id) < std::pair(b.first.counter, b.first.id);
    });
    std::vector<wire::Intent> out;
    out.reserve(intents.size());
    for (const auto& k : keyed) out.push_back(std::move(intents[k.second]));
    intents = std::move(out);
}

void sort_intent_entries(std::vector<IntentEntry>& entries) {
    if (entries.size() < 2) return;
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::pair(a.counter, a.id) < std::pair(b.counter, b.id);
    });
}

}  // namespace velmora::group
