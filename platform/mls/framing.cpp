// Codecs of the two framing structures whose fields depend on each other: the public message
// and the MLSMessage envelope.
#include "platform/mls/structs.h"

namespace velmora::mls {

namespace {

bool has_confirmation_tag(const FramedContent& content) {
    return content.content_type() == ContentType::Commit;
}

bool has_membership_tag(const FramedContent& content) {
    return std::holds_alternative<MemberSender>(content.sender.value);
}

}  // namespace

void read_public_message(TlsReader& r, PublicMessage& v, PublicMessageOffsets* offsets) {
    PublicMessageOffsets at;
    at.content_start = r.offset();
    read(r, v.content);
    at.signature_start = r.offset();
    read(r, v.signature);
    at.signature_end = r.offset();
    v.confirmation_tag.reset();
    v.membership_tag.reset();
    if (has_confirmation_tag(v.content)) v.confirmation_tag = r.opaque();
    if (has_membership_tag(v.content)) v.membership_tag = r.opaque();
    at.end = r.offset();
    if (offsets && r.ok()) *offsets = at;
}

void read(TlsReader& r, PublicMessage& v) {
    read_public_message(r, v, nullptr);
}
void write(TlsWriter& w, const PublicMessage& v) {
    write(w, v.content);
    write(w, v.signature);
    if (has_confirmation_tag(v.content)) w.opaque(v.confirmation_tag.value_or(Bytes{}));
    if (has_membership_tag(v.content)) w.opaque(v.membership_tag.value_or(Bytes{}));
}

namespace {

void read_message(TlsReader& r, MlsMessage& v, std::optional<PublicMessageOffsets>* offsets) {
    read(r, v.version);
    if (r.ok() && v.version != kProtocolVersionMls10) r.fail(DecodeError::UnknownVersion);
    WireFormat wire_format{};
    read(r, wire_format);
    if (!r.ok()) return;
    if (wire_format == WireFormat::PublicMessage) {
        // Read in place so the offsets can be kept: the caller verifies spans of the input.
        PublicMessageOffsets at;
        read_public_message(r, v.body.emplace<PublicMessage>(), &at);
        if (offsets && r.ok()) *offsets = at;
        return;
    }
    constexpr std::size_t kFormats = std::variant_size_v<decltype(v.body)>;
    read_alternative(r, v.body, wire_format, std::make_index_sequence<kFormats>{});
}

}  // namespace

void read(TlsReader& r, MlsMessage& v) {
    read_message(r, v, nullptr);
}
void write(TlsWriter& w, const MlsMessage& v) {
    write(w, v.version);
    write(w, v.body);
}

Result<DecodedMlsMessage> decode_mls_message(ByteView input) {
    TlsReader r(input);
    DecodedMlsMessage out;
    read_message(r, out.message, &out.public_offsets);
    if (!r.ok()) return std::unexpected(Error::decode(*r.error()));
    out.consumed = r.offset();
    return out;
}

}  // namespace velmora::mls
