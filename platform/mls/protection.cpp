#include "platform/mls/protection.h"

#include <algorithm>

#include "base/try.h"

namespace velmora::mls {

namespace {

constexpr std::string_view kContentTbsLabel = "FramedContentTBS";

Error framing(FramingError e) {
    return Error::framing(e);
}

template <class F>
Result<Bytes> written(F&& body) {
    TlsWriter w;
    body(w);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return w.take();
}

void write_content_body(TlsWriter& w, const FramedContent& content) {
    std::visit([&w](const auto& body) { write(w, body); }, content.content);
}

Result<Bytes> mac(CryptoProvider& p, CipherSuite suite, ByteView key, ByteView data) {
    SecretBytes out = p.hkdf_extract(suite_info(suite).hash, key, data);
    return Bytes(out.begin(), out.end());
}

Result<Bytes> tbm(const AuthenticatedContent& ac, const GroupContext& context) {
    VELMORA_TRY(tbs, framed_content_tbs(ac.wire_format, ac.content, context));
    return written([&](TlsWriter& w) {
        w.raw(*tbs);
        w.opaque(ac.signature);
        if (ac.content.content_type() == ContentType::Commit)
            w.opaque(ac.confirmation_tag.value_or(Bytes{}));
    });
}

}  // namespace

Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                                 const GroupContext& context) {
    return written([&](TlsWriter& w) {
        write(w, kProtocolVersionMls10);
        write(w, wire_format);
        write(w, content);
        if (std::holds_alternative<MemberSender>(content.sender.value) ||
            std::holds_alternative<NewMemberCommitSender>(content.sender.value))
            write(w, context);
    });
}

Result<Bytes> sign_framed_content(const Signer& signer, WireFormat wire_format,
                                  const FramedContent& content, const GroupContext& context) {
    VELMORA_TRY(tbs, framed_content_tbs(wire_format, content, context));
    return sign_with_label(signer, kContentTbsLabel, *tbs);
}

Result<void> verify_framed_content(CryptoProvider& p, CipherSuite suite, ByteView signature_key,
                                   const AuthenticatedContent& ac, const GroupContext& context) {
    VELMORA_TRY(tbs, framed_content_tbs(ac.wire_format, ac.content, context));
    auto ok = verify_with_label(p, suite_info(suite).signature, signature_key, kContentTbsLabel,
                                *tbs, ac.signature);
    if (!ok) return std::unexpected(framing(FramingError::Signature));
    return {};
}

Result<Bytes> confirmed_transcript_input(const AuthenticatedContent& ac) {
    return written([&](TlsWriter& w) {
        write(w, ac.wire_format);
        write(w, ac.content);
        w.opaque(ac.signature);
    });
}

Result<Bytes> membership_tag(CryptoProvider& p, CipherSuite suite, ByteView membership_key,
                             const AuthenticatedContent& ac, const GroupContext& context) {
    VELMORA_TRY(input, tbm(ac, context));
    return mac(p, suite, membership_key, *input);
}

Result<PublicMessage> to_public_message(CryptoProvider& p, CipherSuite suite,
                                        ByteView membership_key, const AuthenticatedContent& ac,
                                        const GroupContext& context) {
    PublicMessage out;
    out.content = ac.content;
    out.signature = ac.signature;
    out.confirmation_tag = ac.confirmation_tag;
    if (std::holds_alternative<MemberSender>(ac.content.sender.value)) {
        VELMORA_TRY(tag, membership_tag(p, suite, membership_key, ac, context));
        out.membership_tag = std::move(*tag);
    }
    return out;
}

Result<void> verify_membership_tag(CryptoProvider& p, CipherSuite suite, ByteView membership_key,
                                   const PublicMessage& message, const GroupContext& context) {
    AuthenticatedContent ac{WireFormat::PublicMessage, message.content, message.signature,
                            message.confirmation_tag};
    VELMORA_TRY(expected, membership_tag(p, suite, membership_key, ac, context));
    const Bytes got = message.membership_tag.value_or(Bytes{});
    if (got.size() != expected->size() || !ct_equal(got, *expected))
        return std::unexpected(framing(FramingError::MembershipTag));
    return {};
}

namespace {

Result<Bytes> content_aad(const PrivateMessage& m) {
    return written([&](TlsWriter& w) {
        w.opaque(m.group_id);
        w.u64(m.epoch);
        write(w, m.content_type);
        w.opaque(m.authenticated_data);
    });
}

Result<Bytes> sender_data_aad(const PrivateMessage& m) {
    return written([&](TlsWriter& w) {
        w.opaque(m.group_id);
        w.u64(m.epoch);
        write(w, m.content_type);
    });
}

SecretBytes guarded_nonce(const SecretBytes& nonce, ByteView reuse_guard) {
    SecretBytes out = nonce;
    for (std::size_t i = 0; i < 4 && i < out.size(); ++i) out[i] ^= reuse_guard[i];
    return out;
}

RatchetType ratchet_for(ContentType type) {
    return type == ContentType::Application ? RatchetType::Application : RatchetType::Handshake;
}

}  // namespace

Result<PrivateMessage> encrypt_private(CryptoProvider& p, CipherSuite suite,
                                       SecretTree& secret_tree, ByteView sender_data_secret,
                                       const AuthenticatedContent& ac, uint32_t leaf,
                                       std::size_t padding, ByteView reuse_guard) {
    const auto& info = suite_info(suite);
    if (reuse_guard.size() != 4) return std::unexpected(Error::crypto(CryptoError::InvalidLength));
    PrivateMessage out;
    out.group_id = ac.content.group_id;
    out.epoch = ac.content.epoch;
    out.content_type = ac.content.content_type();
    out.authenticated_data = ac.content.authenticated_data;

    VELMORA_TRY(plaintext, written([&](TlsWriter& w) {
                    write_content_body(w, ac.content);
                    w.opaque(ac.signature);
                    if (out.content_type == ContentType::Commit)
                        w.opaque(ac.confirmation_tag.value_or(Bytes{}));
                    for (std::size_t i = 0; i < padding; ++i) w.u8(0);
                }));
    VELMORA_TRY(ratchet, secret_tree.ratchet(p, leaf, ratchet_for(out.content_type)));
    VELMORA_TRY(key, (*ratchet)->next(p));
    VELMORA_TRY(aad, content_aad(out));
    auto ct = p.aead_encrypt(info.aead, view(key->key), *plaintext,
                             view(guarded_nonce(key->nonce, reuse_guard)), *aad);
    secure_wipe(*plaintext);
    if (!ct) return std::unexpected(Error::crypto(ct.error()));
    out.ciphertext = std::move(*ct);

    Bytes sender_data;
    TlsWriter sw;
    sw.u32(leaf);
    sw.u32(key->generation);
    sw.raw(reuse_guard);
    sender_data = sw.take();
    VELMORA_TRY(sd_key, sender_data_key(p, suite, sender_data_secret, out.ciphertext));
    VELMORA_TRY(sd_aad, sender_data_aad(out));
    auto sd =
        p.aead_encrypt(info.aead, view(sd_key->key), sender_data, view(sd_key->nonce), *sd_aad);
    if (!sd) return std::unexpected(Error::crypto(sd.error()));
    out.encrypted_sender_data = std::move(*sd);
    return out;
}

Result<OpenedPrivate> decrypt_private(CryptoProvider& p, CipherSuite suite, SecretTree& secret_tree,
                                      ByteView sender_data_secret, const PrivateMessage& m) {
    const auto& info = suite_info(suite);
    VELMORA_TRY(sd_key, sender_data_key(p, suite, sender_data_secret, m.ciphertext));
    VELMORA_TRY(sd_aad, sender_data_aad(m));
    auto sd = p.aead_decrypt(info.aead, view(sd_key->key), m.encrypted_sender_data,
                             view(sd_key->nonce), *sd_aad);
    if (!sd || sd->size() != 12) return std::unexpected(framing(FramingError::Decryption));
    TlsReader sr(view(*sd));
    OpenedPrivate out;
    out.leaf = sr.u32();
    out.generation = sr.u32();
    ByteView guard = sr.raw(4);
    if (out.leaf >= secret_tree.leaf_count())
        return std::unexpected(framing(FramingError::BlankSender));

    VELMORA_TRY(ratchet, secret_tree.ratchet(p, out.leaf, ratchet_for(m.content_type)));
    // Opening needs the key, which the ratchet hands out once: work on a copy of the ratchet
    // and keep its new state only when the content decrypts.
    SenderRatchet trial = **ratchet;
    VELMORA_TRY(key, trial.get(p, out.generation));
    VELMORA_TRY(aad, content_aad(m));
    auto plain = p.aead_decrypt(info.aead, view(key->key), m.ciphertext,
                                view(guarded_nonce(key->nonce, guard)), *aad);
    if (!plain) return std::unexpected(framing(FramingError::Decryption));
    **ratchet = std::move(trial);

    AuthenticatedContent& ac = out.content;
    ac.wire_format = WireFormat::PrivateMessage;
    ac.content.group_id = m.group_id;
    ac.content.epoch = m.epoch;
    ac.content.sender.value = MemberSender{out.leaf};
    ac.content.authenticated_data = m.authenticated_data;
    TlsReader r(view(*plain));
    switch (m.content_type) {
        case ContentType::Application:
            read(r, ac.content.content.emplace<ApplicationData>());
            break;
        case ContentType::Proposal:
            read(r, ac.content.content.emplace<Proposal>());
            break;
        case ContentType::Commit:
            read(r, ac.content.content.emplace<Commit>());
            break;
    }
    ac.signature = r.opaque();
    if (m.content_type == ContentType::Commit) ac.confirmation_tag = r.opaque();
    if (!r.ok()) return std::unexpected(Error::decode(*r.error()));
    ByteView rest = r.raw(r.remaining());
    if (!std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; }))
        return std::unexpected(framing(FramingError::Padding));
    return out;
}

}  // namespace velmora::mls
