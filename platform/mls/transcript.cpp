#include "platform/mls/transcript.h"

#include "base/try.h"

namespace velmora::mls {

Result<TranscriptInputs> transcript_inputs(ByteView authenticated_content) {
    TlsReader r(authenticated_content);
    uint16_t wire_format = r.u16();
    if (r.ok() && wire_format != static_cast<uint16_t>(WireFormat::PublicMessage) &&
        wire_format != static_cast<uint16_t>(WireFormat::PrivateMessage))
        r.fail(DecodeError::UnknownWireFormat);
    FramedContent content;
    read(r, content);
    if (r.ok() && content.content_type() != ContentType::Commit)
        r.fail(DecodeError::UnknownContentType);
    r.opaque_view();  // signature
    std::size_t signature_end = r.offset();
    ByteView tag = r.opaque_view();
    r.expect_end();
    if (!r.ok()) return std::unexpected(Error::decode(*r.error()));
    TranscriptInputs out;
    out.confirmed_input.assign(authenticated_content.begin(),
                               authenticated_content.begin() + signature_end);
    out.confirmation_tag.assign(tag.begin(), tag.end());
    return out;
}

namespace {

Bytes hash_of_two(CryptoProvider& p, CipherSuite suite, ByteView a, ByteView b) {
    Bytes joined;
    joined.reserve(a.size() + b.size());
    joined.insert(joined.end(), a.begin(), a.end());
    joined.insert(joined.end(), b.begin(), b.end());
    return p.hash(suite_info(suite).hash, joined);
}

}  // namespace

Result<Bytes> confirmed_transcript_hash(CryptoProvider& p, CipherSuite suite,
                                        ByteView interim_before, ByteView confirmed_input) {
    return hash_of_two(p, suite, interim_before, confirmed_input);
}

Result<Bytes> interim_transcript_hash(CryptoProvider& p, CipherSuite suite, ByteView confirmed,
                                      ByteView confirmation_tag) {
    VELMORA_TRY(tag, encode_vl_bytes(confirmation_tag));
    return hash_of_two(p, suite, confirmed, *tag);
}

Result<Bytes> transcript_hash_after(CryptoProvider& p, CipherSuite suite, ByteView parent_confirmed,
                                    ByteView parent_confirmation_tag, ByteView confirmed_input) {
    VELMORA_TRY(interim,
                interim_transcript_hash(p, suite, parent_confirmed, parent_confirmation_tag));
    return confirmed_transcript_hash(p, suite, *interim, confirmed_input);
}

}  // namespace velmora::mls
