#include "core/group/mls/commit_decode.h"

#include <algorithm>

#include "platform/crypto/blake3.h"
#include "platform/mls/codec.h"

namespace velmora::group {

namespace {

std::unexpected<Refused> malformed() {
    return std::unexpected(Refused{GroupRefusal::Malformed});
}

template <class T>
T read_one(mls::TlsReader& r) {
    T v{};
    mls::read(r, v);
    return v;
}

}  // namespace

std::expected<DecodedCommit, Refused> decode_public_commit(ByteView message) {
    if (message.size() > kMaxCommitMessageBytes) return malformed();
    if (message.size() < 2 || message[0] != 0x00 || message[1] != 0x01) return malformed();
    if (message.size() < 4 || message[2] != 0x00 || message[3] != 0x01) return malformed();

    mls::TlsReader r(message);
    r.raw(4);
    DecodedCommit out;
    out.group_id = r.opaque();
    if (!r.ok() || r.remaining() < 8) return malformed();
    out.epoch = r.u64();
    if (out.epoch == UINT64_MAX) return malformed();
    auto sender = read_one<mls::Sender>(r);
    if (!r.ok()) return malformed();
    const auto* member = std::get_if<mls::MemberSender>(&sender.value);
    if (member == nullptr) return std::unexpected(Refused{GroupRefusal::NotMember});
    out.committer = member->leaf_index;
    out.authenticated_data = r.opaque();
    if (!r.ok() || r.remaining() < 1 || r.u8() != 3) return malformed();
    mls::read(r, out.proposals);
    const uint8_t has_path = r.u8();
    if (!r.ok() || has_path > 1) return malformed();
    if (has_path == 1) {
        r.opaque_view();  // encryption key
        r.opaque_view();  // signature key
        read_one<mls::Credential>(r);
        read_one<mls::Capabilities>(r);
        read_one<mls::LeafNodeSource>(r);
        read_one<mls::Extensions>(r);
        r.opaque_view();  // leaf signature
        r.opaque_view();  // path nodes, taken whole
    }
    if (!r.ok()) return malformed();
    const std::size_t signature_start = r.offset();
    out.signature = r.opaque();
    const std::size_t signature_end = r.offset();
    ByteView confirmation = r.opaque_view();
    ByteView membership = r.opaque_view();
    if (!r.ok() || confirmation.size() != 32 || membership.size() != 32 || r.remaining() != 0)
        return malformed();
    std::copy(confirmation.begin(), confirmation.end(), out.confirmation_tag.begin());

    // The engine must read the same bytes as one whole message too.
    auto whole = mls::decode<mls::MlsMessage>(message);
    if (!whole) return malformed();

    out.transcript_input = message.subspan(2, signature_end - 2);
    out.signed_span = message.subspan(0, signature_start);
    return out;
}

Id32 commit_id(const DecodedCommit& commit) {
    Bytes input = to_bytes(kCommitIdLabel);
    append(input, commit.transcript_input);
    const auto h = crypto::blake3(input);
    Id32 id;
    std::copy(h.begin(), h.end(), id.begin());
    return id;
}

std::expected<Id32, Refused> derive_commit_id(ByteView message) {
    auto c = decode_public_commit(message);
    if (!c) return std::unexpected(c.error());
    return commit_id(*c);
}

std::expected<CommitIdOf, Refused> derive_commit_id_of(ByteView message) {
    auto c = decode_public_commit(message);
    if (!c) return std::unexpected(c.error());
    return CommitIdOf{commit_id(*c), c->epoch, c->committer};
}

}  // namespace velmora::group
