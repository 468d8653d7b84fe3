#include "wire/release.h"

#include <gtest/gtest.h>

#include "wire/test_records.h"

namespace velmora::wire {
namespace {

using namespace test_records;

struct Fields {
    std::string version = "2.13.0";
    std::string second = "2.12.0";
    uint64_t not_before = 1'800'000'000;
    uint64_t window = kReleaseWindow;
    std::vector<std::string> artifacts = {"windows-beta", "Windows-Beta"};
    struct Key {
        uint8_t kind;
        std::string version;
        crypto::Ed25519Public key;
    };
    std::vector<Key> keys;
    std::optional<uint64_t> artifact_count, key_count;
};

Bytes body(const Fields& f) {
    SignedWriter w;
    w.u8(1);
    w.be64(42);
    w.str(f.version);
    w.str(f.second);
    w.be64(f.not_before);
    w.be64(f.not_before + f.window);
    w.varint(f.artifact_count.value_or(f.artifacts.size()));
    for (const auto& a : f.artifacts) {
        w.str(a);
        w.str("Velmora-Beta-Setup-2.13.0");
        w.be64(1234);
        w.bytes(ByteArray<32>{9});
    }
    w.varint(f.key_count.value_or(f.keys.size()));
    for (const auto& k : f.keys) {
        w.u8(k.kind);
        w.str(k.version);
        w.bytes(k.key);
    }
    return w.take();
}

struct ReleaseTest : ::testing::Test {
    Roots roots;
    TrustRoots trust = roots.trust();
    crypto::Ed25519Public k1 = crypto::ed25519_generate().public_key;
    crypto::Ed25519Public k2 = crypto::ed25519_generate().public_key;
    Fields base() {
        Fields f;
        f.keys = {{1, "2.13.0", k1}, {2, "2.13.0", k2}};
        return f;
    }
    Bytes record(const Fields& f) {
        return signed_by(roots.keys[2], "velmora/release/v1", body(f));
    }
    std::optional<WireErrorKind> verify_kind(const Fields& f) {
        auto r = verify_release(record(f), trust);
        if (r) return std::nullopt;
        return r.error().kind;
    }
};

constexpr std::optional<WireErrorKind> kOk;

TEST_F(ReleaseTest, VerifiedRecordKeepsEverything) {
    Bytes rec = record(base());
    auto r = verify_release(rec, trust);
    ASSERT_TRUE(r) << to_text(r.error());
    EXPECT_EQ(r->version, "2.13.0");
    EXPECT_EQ(r->sequence, 42u);
    EXPECT_EQ(r->artifacts.size(), 2u);
    EXPECT_EQ(r->keys[1].key, k2);
    EXPECT_EQ(r->raw, rec);
    EXPECT_TRUE(verify_build_release(rec, trust, roots.keys[2].public_key));
    EXPECT_EQ(verify_build_release(rec, trust, roots.keys[0].public_key).error().kind,
              WireErrorKind::WeakTrustRoot);
    EXPECT_EQ(verify_build_release(rec, trust, k1).error().kind, WireErrorKind::BadSignature);
}

TEST_F(ReleaseTest, VerificationTable) {
    struct Case {
        const char* what;
        void (*change)(Fields&, const crypto::Ed25519Public&);
        std::optional<WireErrorKind> want;
    };
    const Case cases[] = {
        {"pre-release", [](Fields& f, auto&) { f.version = "2.13.0-beta.1"; }, kOk},
        {"leading v", [](Fields& f, auto&) { f.version = "v2.13.0"; },
         WireErrorKind::MalformedVersion},
        {"no patch", [](Fields& f, auto&) { f.second = "2.13"; }, WireErrorKind::MalformedVersion},
        {"leading zero", [](Fields& f, auto&) { f.version = "2.013.0"; },
         WireErrorKind::MalformedVersion},
        {"window short", [](Fields& f, auto&) { f.window = 15'551'999; }, WireErrorKind::BadLength},
        {"window long", [](Fields& f, auto&) { f.window = 15'552'001; }, WireErrorKind::BadLength},
        {"same name",
         [](Fields& f, auto&) {
             f.artifacts = {"a", "a"};
         },
         WireErrorKind::BadLength},
        {"same key",
         [](Fields& f, auto& k) {
             f.keys[1].key = k;
             f.keys[1].kind = 3;
         },
         WireErrorKind::BadLength},
        {"same kind+version", [](Fields& f, auto&) { f.keys[1].kind = 1; },
         WireErrorKind::BadLength},
        {"key version", [](Fields& f, auto&) { f.keys[0].version = "1.0"; },
         WireErrorKind::MalformedVersion},
        {"small key", [](Fields& f, auto&) { f.keys[0].key = {1}; }, WireErrorKind::BadSignature},
    };
    for (const auto& c : cases) {
        Fields f = base();
        c.change(f, k1);
        EXPECT_EQ(verify_kind(f), c.want) << c.what;
    }
    Fields f = base();
    Bytes bare = body(f);
    auto sig = crypto::ed25519_sign(roots.keys[2], bare);
    append(bare, sig);
    EXPECT_EQ(verify_release(bare, trust).error().kind, WireErrorKind::BadSignature);
    TrustRoots weak = trust;
    weak.keys[1] = weak.keys[0];
    EXPECT_EQ(verify_release(record(f), weak).error().kind, WireErrorKind::WeakTrustRoot);
}

TEST_F(ReleaseTest, DecoderRefusals) {
    EXPECT_EQ(decode_release(Bytes(4097, 1)).error().kind, WireErrorKind::TooLong);
    EXPECT_EQ(decode_release({}).error().kind, WireErrorKind::Truncated);
    EXPECT_EQ(decode_release(Bytes{2}).error(), WireError::version(2));
    Fields many = base();
    many.artifact_count = 17;
    EXPECT_EQ(decode_release(body(many)).error().kind, WireErrorKind::TooLong);
    Fields keys = base();
    keys.key_count = 65;
    EXPECT_EQ(decode_release(body(keys)).error().kind, WireErrorKind::TooLong);
    Fields kind0 = base();
    kind0.keys[0].kind = 0;
    EXPECT_EQ(decode_release(record(kind0)).error().kind, WireErrorKind::BadLength);
    Fields kind5 = base();
    kind5.keys[0].kind = 5;
    EXPECT_EQ(decode_release(record(kind5)).error().kind, WireErrorKind::BadLength);
    Fields empty = base();
    empty.second = "";
    EXPECT_EQ(decode_release(record(empty)).error().kind, WireErrorKind::BadLength);
    Bytes rec = record(base());
    for (std::size_t n = 1; n < rec.size(); n += 7)
        EXPECT_EQ(decode_release(ByteView(rec).first(n)).error().kind, WireErrorKind::Truncated)
            << n;
    rec.push_back(0);
    EXPECT_EQ(decode_release(rec).error().kind, WireErrorKind::BadLength);
}

TEST_F(ReleaseTest, Manifests) {
    Bytes rec = record(base());
    std::string b64 = wire_base64url_encode(rec);
    EXPECT_EQ(*parse_manifest_json("{\"manifest\":\"" + b64 + "\"}"), rec);
    EXPECT_EQ(*parse_manifest_json(" \n{\t\"manifest\" \r: \"" + b64 + "\" \n} \t"), rec);
    struct Case {
        std::string text;
        WireErrorKind want;
    };
    const Case cases[] = {
        {"", WireErrorKind::BadLength},
        {"   ", WireErrorKind::BadLength},
        {"{\"MANIFEST\":\"" + b64 + "\"}", WireErrorKind::BadLength},
        {"{\"manifest\":\"" + b64 + "\",\"x\":\"y\"}", WireErrorKind::BadLength},
        {"{\"manifest\":\"" + b64 + "\"} x", WireErrorKind::BadLength},
        {"{\"manifest\":\"" + b64, WireErrorKind::Truncated},
        {"{\"manifest\":\"" + b64 + "=\"}", WireErrorKind::BadLength},
        {std::string(8193, ' '), WireErrorKind::TooLong},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_manifest_json(c.text).error().kind, c.want) << c.text.substr(0, 30);
    // Well formed but signed by someone else: the manifest parses, the record does not verify.
    Bytes forged = signed_by(roots.keys[0], "velmora/release/v1", body(base()));
    auto parsed = parse_manifest_json("{\"manifest\":\"" + wire_base64url_encode(forged) + "\"}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(verify_release(*parsed, trust).error().kind, WireErrorKind::BadSignature);
}

}  // namespace
}  // namespace velmora::wire
