// Codecs of the framing structures: senders, framed content, public and private messages and
// the MLSMessage envelope.
#include "platform/mls/structs.h"

namespace velmora::mls {

namespace {

void read_content_type(TlsReader& r, ContentType& v) {
    uint8_t raw = r.u8();
    if (r.ok() && (raw < 1 || raw > 3)) r.fail(DecodeError::UnknownContentType);
    v = static_cast<ContentType>(raw);
}

}  // namespace

void read(TlsReader& r, Sender& v) {
    uint8_t type = r.u8();
    if (!r.ok()) return;
    switch (type) {
        case 1: v.value = MemberSender{r.u32()}; break;
        case 2: v.value = ExternalSender{r.u32()}; break;
        case 3: v.value = NewMemberProposalSender{}; break;
        case 4: v.value = NewMemberCommitSender{}; break;
        default: r.fail(DecodeError::UnknownSenderType); break;
    }
}
void write(TlsWriter& w, const Sender& v) {
    w.u8(v.sender_type());
    if (auto* m = std::get_if<MemberSender>(&v.value)) w.u32(m->leaf_index);
    if (auto* e = std::get_if<ExternalSender>(&v.value)) w.u32(e->sender_index);
}

void read(TlsReader& r, FramedContent& v) {
    read(r, v.group_id);
    read(r, v.epoch);
    read(r, v.sender);
    read(r, v.authenticated_data);
    ContentType type{};
    read_content_type(r, type);
    if (!r.ok()) return;
    switch (type) {
        case ContentType::Application: v.content = ApplicationData{r.opaque()}; break;
        case ContentType::Proposal: {
            Proposal p;
            read(r, p);
            v.content = std::move(p);
            break;
        }
        case ContentType::Commit: {
            Commit c;
            read(r, c);
            v.content = std::move(c);
            break;
        }
    }
}
void write(TlsWriter& w, const FramedContent& v) {
    write(w, v.group_id);
    write(w, v.epoch);
    write(w, v.sender);
    write(w, v.authenticated_data);
    w.u8(static_cast<uint8_t>(v.content_type()));
    if (auto* a = std::get_if<ApplicationData>(&v.content)) w.opaque(a->data);
    if (auto* p = std::get_if<Proposal>(&v.content)) write(w, *p);
    if (auto* c = std::get_if<Commit>(&v.content)) write(w, *c);
}

void read_public_message(TlsReader& r, PublicMessage& v, PublicMessageOffsets* offsets) {
    PublicMessageOffsets at;
    at.content_start = r.offset();
    read(r, v.content);
    at.signature_start = r.offset();
    read(r, v.signature);
    at.signature_end = r.offset();
    v.confirmation_tag.reset();
    v.membership_tag.reset();
    if (v.content.content_type() == ContentType::Commit) v.confirmation_tag = r.opaque();
    if (std::holds_alternative<MemberSender>(v.content.sender.value)) v.membership_tag = r.opaque();
    at.end = r.offset();
    if (offsets && r.ok()) *offsets = at;
}

void read(TlsReader& r, PublicMessage& v) { read_public_message(r, v, nullptr); }
void write(TlsWriter& w, const PublicMessage& v) {
    write(w, v.content);
    write(w, v.signature);
    if (v.content.content_type() == ContentType::Commit) w.opaque(v.confirmation_tag.value_or(Bytes{}));
    if (std::holds_alternative<MemberSender>(v.content.sender.value))
        w.opaque(v.membership_tag.value_or(Bytes{}));
}

void read(TlsReader& r, PrivateMessage& v) {
    read(r, v.group_id);
    read(r, v.epoch);
    read_content_type(r, v.content_type);
    read(r, v.authenticated_data);
    read(r, v.encrypted_sender_data);
    read(r, v.ciphertext);
}
void write(TlsWriter& w, const PrivateMessage& v) {
    write(w, v.group_id);
    write(w, v.epoch);
    w.u8(static_cast<uint8_t>(v.content_type));
    write(w, v.authenticated_data);
    write(w, v.encrypted_sender_data);
    write(w, v.ciphertext);
}

namespace {

template <class T>
void read_body(TlsReader& r, MlsMessage& v) {
    T body{};
    read(r, body);
    v.body = std::move(body);
}

void read_message(TlsReader& r, MlsMessage& v, std::optional<PublicMessageOffsets>* offsets) {
    v.version = r.u16();
    if (r.ok() && v.version != kProtocolVersionMls10) r.fail(DecodeError::UnknownVersion);
    uint16_t wire_format = r.u16();
    if (!r.ok()) return;
    switch (static_cast<WireFormat>(wire_format)) {
        case WireFormat::PublicMessage: {
            PublicMessage m;
            PublicMessageOffsets at;
            read_public_message(r, m, &at);
            v.body = std::move(m);
            if (offsets && r.ok()) *offsets = at;
            break;
        }
        case WireFormat::PrivateMessage: read_body<PrivateMessage>(r, v); break;
        case WireFormat::Welcome: read_body<Welcome>(r, v); break;
        case WireFormat::GroupInfo: read_body<GroupInfo>(r, v); break;
        case WireFormat::KeyPackage: read_body<KeyPackage>(r, v); break;
        default: r.fail(DecodeError::UnknownWireFormat); break;
    }
}

}  // namespace

void read(TlsReader& r, MlsMessage& v) { read_message(r, v, nullptr); }
void write(TlsWriter& w, const MlsMessage& v) {
    w.u16(v.version);
    w.u16(static_cast<uint16_t>(v.wire_format()));
    std::visit([&](const auto& body) { write(w, body); }, v.body);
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
