#include "core/group/store/join_records.h"

namespace velmora::group::store {

namespace {
std::unexpected<Refused> too_long() {
    return std::unexpected(Refused{GroupRefusal::TooLong, 0});
}
}  // namespace

bool welcome_package_within_bounds(const WelcomePackage& package) {
    return package.welcome.size() <= kMaxPackageWelcome &&
           encode(package).size() <= kMaxPackageBytes;
}

std::expected<Bytes, Refused> encode_seq_marker(const SeqMarker& marker) {
    Bytes body = encode(marker);
    if (body.size() > kMaxSeqMarkerBody) return too_long();
    return body;
}

std::expected<Bytes, Refused> encode_tagged_ref(const TaggedRef& ref) {
    if (ref.tag.size() > kMaxRefTag) return too_long();
    auto body = try_encode(ref);
    if (!body) return std::unexpected(Refused{GroupRefusal::Malformed, 0});
    if (body->size() > kMaxTaggedRefBody) return too_long();
    return std::move(*body);
}

std::expected<std::pair<TaggedRef, ByteView>, Refused> decode_tagged_ref(ByteView body) {
    Reader r(body);
    TaggedRef ref;
    if (!r.read(ref)) return std::unexpected(Refused{GroupRefusal::Malformed, 0});
    if (ref.tag.size() > kMaxRefTag) return too_long();
    return std::pair{std::move(ref), body.subspan(r.position())};
}

}  // namespace velmora::group::store
