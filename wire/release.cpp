#include "wire/release.h"

#include <algorithm>

#include "base/codec.h"
#include "base/try.h"
#include "wire/semver.h"

namespace velmora::wire {

WireResult<DecodedRelease> decode_release(ByteView bytes) {
    if (bytes.size() > kReleaseMax) return wire_fail(WireErrorKind::TooLong);
    SignedReader r(bytes);
    VELMORA_TRY(version_byte, r.u8());
    if (*version_byte != 1) return wire_fail(WireError::version(*version_byte));
    DecodedRelease d;
    VELMORA_TRY(sequence, r.be64());
    VELMORA_TRY(version, signed_codec_str(r, 32));
    if (version->empty()) return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(second, signed_codec_str(r, 32));
    if (second->empty()) return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(not_before, r.be64());
    VELMORA_TRY(not_after, r.be64());
    VELMORA_TRY(artifacts, signed_codec_take(r, kReleaseArtifactsMax));
    d.artifacts.reserve(*artifacts);
    for (uint64_t i = 0; i < *artifacts; ++i) {
        VELMORA_TRY(name, signed_codec_str(r, 32));
        VELMORA_TRY(detail, signed_codec_str(r, 128));
        VELMORA_TRY(size, r.be64());
        VELMORA_TRY(digest, r.take(32));
        d.artifacts.push_back({*name, *detail, *size, *digest});
    }
    VELMORA_TRY(keys, signed_codec_take(r, kReleaseKeysMax));
    d.keys.reserve(*keys);
    for (uint64_t i = 0; i < *keys; ++i) {
        VELMORA_TRY(kind, r.u8());
        if (*kind < 1 || *kind > 4) return wire_fail(WireErrorKind::BadLength);
        VELMORA_TRY(kv, signed_codec_str(r, 32));
        if (kv->empty()) return wire_fail(WireErrorKind::BadLength);
        VELMORA_TRY(key, r.take(32));
        d.keys.push_back({*kind, *kv, *key});
    }
    d.signed_part = bytes.first(r.position());
    VELMORA_TRY(sig, r.take(kSignatureSize));
    if (r.remaining() != 0) return wire_fail(WireErrorKind::BadLength);
    d.sequence = *sequence;
    d.version = *version;
    d.second_version = *second;
    d.not_before = *not_before;
    d.not_after = *not_after;
    d.signature = *sig;
    return d;
}

WireResult<Release> verify_release(Bytes bytes, const TrustRoots& roots) {
    VELMORA_TRY(d, decode_release(bytes));
    if (!is_semver(d->version) || !is_semver(d->second_version))
        return wire_fail(WireErrorKind::MalformedVersion);
    if (d->not_after < d->not_before || d->not_after - d->not_before != kReleaseWindow)
        return wire_fail(WireErrorKind::BadLength);
    for (std::size_t i = 0; i < d->artifacts.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (d->artifacts[i].name == d->artifacts[j].name)
                return wire_fail(WireErrorKind::BadLength);
    for (std::size_t i = 0; i < d->keys.size(); ++i) {
        const auto& k = d->keys[i];
        if (k.version.empty()) return wire_fail(WireErrorKind::BadLength);
        if (k.version.size() > 32) return wire_fail(WireErrorKind::TooLong);
        if (!is_semver(k.version)) return wire_fail(WireErrorKind::MalformedVersion);
        for (std::size_t j = 0; j < i; ++j) {
            const auto& e = d->keys[j];
            if (std::ranges::equal(e.key, k.key) || (e.kind == k.kind && e.version == k.version))
                return wire_fail(WireErrorKind::BadLength);
        }
    }
    VELMORA_TRY_VOID(check_trust_roots(roots));
    VELMORA_TRY(sig, verify_signed(roots.keys[2], kReleaseLabel, d->signed_part, d->signature));
    for (const auto& k : d->keys)
        if (!valid_public_key(k.key)) return wire_fail(WireErrorKind::BadSignature);

    Release out;
    out.version = std::string(d->version);
    out.second_version = std::string(d->second_version);
    for (const auto& a : d->artifacts) {
        ReleaseArtifact x{std::string(a.name), std::string(a.detail), a.size, {}};
        std::copy(a.digest.begin(), a.digest.end(), x.digest.begin());
        out.artifacts.push_back(std::move(x));
    }
    for (const auto& k : d->keys) {
        ReleaseKeyEntry x{k.kind, std::string(k.version), {}};
        std::copy(k.key.begin(), k.key.end(), x.key.begin());
        out.keys.push_back(std::move(x));
    }
    out.sequence = d->sequence;
    out.not_before = d->not_before;
    out.not_after = d->not_after;
    out.raw = std::move(bytes);
    return out;
}

WireResult<Release> verify_build_release(Bytes bytes, const TrustRoots& built_in,
                                         const crypto::Ed25519Public& release_key) {
    TrustRoots roots = built_in;
    roots.keys[2] = release_key;
    return verify_release(std::move(bytes), roots);
}

WireResult<Bytes> release_from_manifest(Bytes bytes) {
    VELMORA_TRY(d, decode_release(bytes));
    return bytes;
}

WireResult<Bytes> parse_manifest_json(std::string_view text) {
    if (text.size() > kManifestMax) return wire_fail(WireErrorKind::TooLong);
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    auto expect = [&](std::string_view s) {
        if (text.substr(i, s.size()) != s) return false;
        i += s.size();
        return true;
    };
    skip();
    if (!expect("{")) return wire_fail(WireErrorKind::BadLength);
    skip();
    if (!expect("\"manifest\"")) return wire_fail(WireErrorKind::BadLength);
    skip();
    if (!expect(":")) return wire_fail(WireErrorKind::BadLength);
    skip();
    if (!expect("\"")) return wire_fail(WireErrorKind::BadLength);
    std::size_t close = text.find('"', i);
    if (close == std::string_view::npos) return wire_fail(WireErrorKind::Truncated);
    std::string_view value = text.substr(i, close - i);
    i = close + 1;
    skip();
    if (!expect("}")) return wire_fail(WireErrorKind::BadLength);
    skip();
    if (i != text.size()) return wire_fail(WireErrorKind::BadLength);
    if (!is_utf8(as_bytes(value))) return wire_fail(WireErrorKind::BadLength);
    VELMORA_TRY(bytes, wire_base64url_decode(value));
    return release_from_manifest(std::move(*bytes));
}

}  // namespace velmora::wire
