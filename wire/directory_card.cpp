#include "wire/directory_card.h"

#include "base/try.h"
#include "wire/invite_link.h"

namespace velmora::wire {

WireResult<void> check_directory_card(const DirectoryCardFields& f) {
    if (f.withdrawn > 1) return wire_fail(WireErrorKind::BadLength);
    if (f.title.size() > 100 || f.tag > 9 || f.invite.size() > 290)
        return wire_fail(WireErrorKind::TooLong);
    if (f.withdrawn == 1) {
        if (!f.title.empty() || f.tag != 0 || !f.invite.empty())
            return wire_fail(WireErrorKind::BadLength);
        return {};
    }
    if (f.title.empty()) return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(rec, decode_wire_record(f.invite));
    if (rec->kind != InviteKind::DirectoryListing) return wire_fail(WireErrorKind::BadLength);
    return {};
}

Bytes directory_card_body(const DirectoryCardFields& f) {
    SignedWriter w;
    w.u8(1);
    w.bytes(f.card_key);
    w.bytes(f.subject);
    w.bytes(f.endorsement);
    w.be64(f.stamp);
    w.u8(f.withdrawn);
    w.str(f.title);
    w.u8(f.tag);
    w.varint(f.invite.size());
    w.bytes(f.invite);
    return w.take();
}

WireResult<DirectoryCard> parse_directory_card(ByteView bytes) {
    if (bytes.size() > kDirectoryCardMax) return wire_fail(WireErrorKind::TooLong);
    SignedReader r(bytes);
    VELMORA_TRY(version, r.u8());
    if (*version != 1) return wire_fail(WireError::version(*version));
    DirectoryCardFields f;
    VELMORA_TRY(key, r.array<32>());
    VELMORA_TRY(subject, r.array<32>());
    VELMORA_TRY(endorsement, r.array<64>());
    VELMORA_TRY(stamp, r.be64());
    VELMORA_TRY(withdrawn, r.u8());
    VELMORA_TRY(title, signed_codec_str(r, 100));
    VELMORA_TRY(tag, r.u8());
    VELMORA_TRY(invite_len, signed_codec_take(r, 290));
    VELMORA_TRY(invite, r.take(static_cast<std::size_t>(*invite_len)));
    std::size_t signed_len = r.position();
    VELMORA_TRY(sig, r.take(kSignatureSize));
    if (r.remaining() != 0) return wire_fail(WireErrorKind::BadLength);
    f.card_key = *key;
    f.subject = *subject;
    f.endorsement = *endorsement;
    f.stamp = *stamp;
    f.withdrawn = *withdrawn;
    f.title = std::string(*title);
    f.tag = *tag;
    f.invite = to_bytes(*invite);
    VELMORA_TRY(checked, check_directory_card(f));
    VELMORA_TRY(verified,
                verify_signed(f.card_key, kDirectoryCardLabel, bytes.first(signed_len), *sig));
    return DirectoryCard{std::move(f), to_bytes(bytes)};
}

uint8_t directory_size_tag(uint64_t n) {
    uint8_t tag = 0;
    while (n > 1 && tag < 9) {
        n >>= 1;
        ++tag;
    }
    return tag;
}

bool DirectoryCardStore::offer(DirectoryCard card) {
    auto it = entries_.find(card.fields.card_key);
    if (it != entries_.end() && card.fields.stamp <= it->second.stamp) return false;
    Entry& e = entries_[card.fields.card_key];
    e.stamp = card.fields.stamp;
    if (card.fields.withdrawn == 1) {
        e.live.reset();
    } else {
        e.live = std::move(card);
    }
    return true;
}

const DirectoryCard* DirectoryCardStore::find(const crypto::Ed25519Public& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || !it->second.live) return nullptr;
    return &*it->second.live;
}

std::size_t DirectoryCardStore::size() const {
    std::size_t n = 0;
    for (const auto& [k, e] : entries_) n += e.live ? 1 : 0;
    return n;
}

}  // namespace velmora::wire
