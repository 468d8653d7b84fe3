#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/archive/format.h"
#include "core/archive/stream.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/blake3.h"

namespace velmora::archive {
namespace {

using vault::VaultErrorKind;

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string t =
            (std::filesystem::temp_directory_path() / "velmora-archive-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// A quick stand-in for the Argon2id stretch: the format only needs the same 32 bytes both ways.
StretchFn quick_stretch(std::string_view passphrase) {
    return [pass = std::string(passphrase)](const ByteArray<16>& salt) {
        Bytes in = to_bytes(pass);
        append(in, ByteView(salt));
        return vault::VaultResult<Secret<32>>(Secret<32>(crypto::blake3(in)));
    };
}

Secret<32> quick_stretched(std::string_view passphrase, const ByteArray<16>& salt) {
    return std::move(*quick_stretch(passphrase)(salt));
}

ByteArray<32> binding(uint8_t n) {
    ByteArray<32> b{};
    b.fill(n);
    return b;
}

ArchiveHeader header() {
    ArchiveHeader h;
    h.salt.fill(0x11);
    h.nonce_prefix.fill(0x22);
    return h;
}

struct MemorySource final : ArchiveSource {
    Bytes bytes;
    std::optional<uint64_t> claimed_length;
    explicit MemorySource(Bytes b) : bytes(std::move(b)) {}
    vault::VaultResult<uint64_t> length() override { return claimed_length.value_or(bytes.size()); }
    vault::VaultResult<std::size_t> read_at(uint64_t offset, MutByteView out) override {
        if (offset >= bytes.size()) return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
};

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

ArchivePrivacySets privacy() {
    ArchivePrivacySets s;
    Id32 a{}, b{};
    a.fill(2);
    b.fill(1);
    s.first = {a, b};
    s.second = {{a, b}};
    s.third = {{a, std::nullopt}, {b, a}};
    return s;
}

// A complete small archive: bundle, privacy sets, two row batches, picture, end.
Bytes write_sample(const std::filesystem::path& dir, std::string_view pass = "correct horse",
                   uint8_t bind = 1) {
    const auto path = dir / "sample.vmar";
    auto w =
        ArchiveWriter::create(path, header(), quick_stretched(pass, header().salt), binding(bind));
    EXPECT_TRUE(w);
    EXPECT_TRUE(w->write_record(ArchiveBundle{Bytes{1, 2, 3}}));
    EXPECT_TRUE(w->write_record(privacy()));
    EXPECT_TRUE(w->write_rows({Bytes{0xA}, Bytes(300, 0xB)}));
    EXPECT_TRUE(w->write_rows({Bytes{}}));
    EXPECT_TRUE(w->write_record(ArchivePicture{Bytes(50, 0xC)}));
    auto done = w->finish();
    EXPECT_TRUE(done);
    const Bytes out = read_file(path);
    std::filesystem::remove(path);
    return out;
}

vault::VaultResult<ArchiveReader> open_bytes(Bytes b, std::string_view pass = "correct horse",
                                             uint8_t bind = 1) {
    return ArchiveReader::open(std::make_unique<MemorySource>(std::move(b)), quick_stretch(pass),
                               binding(bind));
}

// Every record up to the first failure, and the failure.
std::pair<std::vector<ArchiveRecord>, std::optional<vault::VaultError>> read_all(ArchiveReader& r) {
    std::vector<ArchiveRecord> out;
    for (;;) {
        auto rec = r.next();
        if (!rec) return {out, rec.error()};
        if (!*rec) return {out, std::nullopt};
        out.push_back(std::move(**rec));
    }
}

TEST(ArchiveFormat, HeaderBytesAndLimits) {
    const auto h = encode_header(header());
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 5), (Bytes{'V', 'M', 'A', 'R', 2}));
    EXPECT_EQ(h[5], 0x11);
    EXPECT_EQ(h[21], 0x22);
    for (uint8_t version : {1, 3}) {
        auto bad = h;
        bad[4] = version;
        EXPECT_EQ(decode_header(ByteView(bad)).error().kind(), VaultErrorKind::BadRecovery);
    }
    const auto n = record_nonce(header().nonce_prefix, 0x01020304, true);
    EXPECT_EQ(Bytes(n.begin() + 19, n.end()), (Bytes{1, 2, 3, 4, 1}));
    EXPECT_EQ(vault::vault_error_text(bad_recovery().error()),
              "wrong passphrase or damaged recovery file");
}

TEST(ArchiveFormat, RecordCodec) {
    // Sets go out sorted; trailing bytes are ignored; kinds of 5 or more are unreadable.
    const auto plain = encode_archive_record(privacy());
    EXPECT_EQ(plain[0], 4);
    auto back = decode_archive_record(view(plain));
    ASSERT_TRUE(back);
    const auto& sets = std::get<ArchivePrivacySets>(*back);
    EXPECT_TRUE(std::is_sorted(sets.first.begin(), sets.first.end()));
    EXPECT_TRUE(std::is_sorted(sets.third.begin(), sets.third.end()));
    EXPECT_EQ(encode_archive_record(ArchiveEnd{300}), (SecretBytes{3, 0xAC, 0x02}));
    EXPECT_EQ(std::get<ArchiveEnd>(*decode_archive_record(Bytes{3, 5, 0xFF, 0xFF})).total_rows, 5u);
    EXPECT_EQ(std::get<ArchiveBundle>(*decode_archive_record(Bytes{0x80, 0x00, 9})).encoded,
              Bytes{9});
    EXPECT_FALSE(decode_archive_record(Bytes{5}));
    EXPECT_FALSE(decode_archive_record(Bytes{}));
    EXPECT_FALSE(decode_archive_record(Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}));
}

TEST(ArchiveFormat, OrderChecker) {
    using Seq = std::vector<ArchiveRecord>;
    const ArchiveRecord bundle = ArchiveBundle{};
    const ArchiveRecord rows2 = ArchiveRows{{Bytes{1}, Bytes{2}}};
    const ArchiveRecord pic = ArchivePicture{};
    const struct {
        const char* name;
        Seq seq;
        bool ok;
    } cases[] = {
        {"full", {bundle, privacy(), rows2, pic, rows2, ArchiveEnd{4}}, true},
        {"bundle not first", {rows2, bundle}, false},
        {"second bundle", {bundle, bundle}, false},
        {"end one short", {bundle, rows2, ArchiveEnd{1}}, false},
        {"end one over", {bundle, rows2, ArchiveEnd{3}}, false},
        {"privacy after rows", {bundle, rows2, privacy()}, false},
        {"privacy after picture", {bundle, pic, privacy()}, false},
        {"two privacy", {bundle, privacy(), privacy()}, false},
        {"two pictures", {bundle, pic, pic}, false},
        {"after end", {bundle, ArchiveEnd{0}, rows2}, false},
        {"257 rows", {bundle, ArchiveRows{std::vector<Bytes>(257)}}, false},
        {"256 rows", {bundle, ArchiveRows{std::vector<Bytes>(256)}}, true},
        {"row of 524,289", {bundle, ArchiveRows{{Bytes(524289)}}}, false},
        {"row of 524,288", {bundle, ArchiveRows{{Bytes(524288)}}}, true},
    };
    for (const auto& c : cases) {
        ArchiveOrder order;
        bool ok = true;
        for (const auto& r : c.seq) {
            auto t = order.take(r);
            if (!t) {
                EXPECT_EQ(t.error().kind(), VaultErrorKind::BadRecovery) << c.name;
                ok = false;
                break;
            }
        }
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(ArchiveStream, RoundTripReadTwice) {
    TempFolder dir;
    const Bytes file = write_sample(dir.path);
    auto r = open_bytes(file);
    ASSERT_TRUE(r);
    for (int pass = 0; pass < 2; ++pass) {
        auto [records, err] = read_all(*r);
        ASSERT_FALSE(err) << vault::vault_error_text(*err);
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(std::get<ArchiveBundle>(records[0]).encoded, (Bytes{1, 2, 3}));
        EXPECT_EQ(std::get<ArchiveRows>(records[2]).rows.at(1), Bytes(300, 0xB));
        EXPECT_EQ(std::get<ArchivePicture>(records[4]).picture, Bytes(50, 0xC));
        EXPECT_EQ(std::get<ArchiveEnd>(records[5]).total_rows, 3u);
        ArchiveOrder order;
        for (const auto& rec : records) EXPECT_TRUE(order.take(rec));
        r->rewind();
    }
    // Fresh salt and nonce prefix would make two archives differ; with the same header the
    // bytes repeat, which shows nothing else is random.
    EXPECT_EQ(write_sample(dir.path), file);
}

TEST(ArchiveStream, WrongPassphraseOrBindingFailsAtTheFirstRecord) {
    TempFolder dir;
    const Bytes file = write_sample(dir.path);
    for (uint8_t bind : {1, 2}) {
        auto r = open_bytes(file, bind == 1 ? "correct horsE" : "correct horse", bind);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->next().error().kind(), VaultErrorKind::BadRecovery);
    }
}

TEST(ArchiveStream, FileLengthBounds) {
    EXPECT_EQ(open_bytes(Bytes(59, 0)).error().kind(), VaultErrorKind::BadRecovery);
    auto big = std::make_unique<MemorySource>(Bytes(60, 0));
    big->claimed_length = kMaxFileBytes + 1;
    EXPECT_EQ(ArchiveReader::open(std::move(big), quick_stretch("x"), binding(1)).error().kind(),
              VaultErrorKind::BadRecovery);

    // 60 bytes: a header and one sealed empty plaintext passes the length check, and fails at
    // its record, which holds no kind.
    const auto head = encode_header(header());
    Bytes file(head.begin(), head.end());
    append(file, Bytes{0, 0, 0, 16});
    const auto key = archive_key(quick_stretched("pw", header().salt).view());
    const auto nonce = record_nonce(header().nonce_prefix, 0, true);
    const auto aad = archive_aad(head, binding(1));
    auto sealed = crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, key.view(), ByteView(nonce),
                                    ByteView(aad), ByteView());
    append(file, *sealed);
    ASSERT_EQ(file.size(), 60u);
    auto r = open_bytes(file, "pw");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->next().error().kind(), VaultErrorKind::BadRecovery);

    // A second record claiming 1,048,593 sealed bytes is refused by its length alone.
    TempFolder dir;
    Bytes sample = write_sample(dir.path);
    const uint32_t first_len = uint32_t{sample[40]} << 24 | uint32_t{sample[41]} << 16 |
                               uint32_t{sample[42]} << 8 | sample[43];
    const std::size_t second = 44 + first_len;
    sample[second] = 0x00;
    sample[second + 1] = 0x10;
    sample[second + 2] = 0x00;
    sample[second + 3] = 0x11;
    sample.resize(sample.size() + 2'000'000);
    auto r2 = open_bytes(sample);
    ASSERT_TRUE(r2);
    EXPECT_TRUE(r2->next());
    EXPECT_EQ(r2->next().error().kind(), VaultErrorKind::BadRecovery);
}

TEST(ArchiveStream, EveryTruncationAndEveryFlippedByteIsRefused) {
    TempFolder dir;
    const Bytes file = write_sample(dir.path);
    auto whole = open_bytes(file);
    const auto all = read_all(*whole).first;
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        auto r = open_bytes(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (!r) {
            EXPECT_EQ(r.error().kind(), VaultErrorKind::BadRecovery) << cut;
            continue;
        }
        auto [records, err] = read_all(*r);
        ASSERT_TRUE(err) << cut;
        EXPECT_EQ(err->kind(), VaultErrorKind::BadRecovery) << cut;
        EXPECT_LT(records.size(), all.size()) << cut;
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        Bytes bad = file;
        bad[at] ^= 0x01;
        auto r = open_bytes(bad);
        if (!r) {
            EXPECT_EQ(r.error().kind(), VaultErrorKind::BadRecovery) << at;
            continue;
        }
        auto [records, err] = read_all(*r);
        ASSERT_TRUE(err) << at;
        EXPECT_EQ(err->kind(), VaultErrorKind::BadRecovery) << at;
        // Nothing from the damaged record onwards.
        std::size_t pos = kHeaderBytes;
        std::size_t intact = 0;
        while (pos < file.size()) {
            const uint32_t len = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                                 uint32_t{file[pos + 2]} << 8 | file[pos + 3];
            if (at < pos + 4 + len) break;
            pos += 4 + len;
            ++intact;
        }
        EXPECT_LE(records.size(), at < kHeaderBytes ? 0 : intact) << at;
    }
}

TEST(ArchiveWriter, RefusesWhatTheReaderWouldAndCleansUp) {
    TempFolder dir;
    const auto path = dir.path / "a.vmar";
    {
        auto w =
            ArchiveWriter::create(path, header(), quick_stretched("pw", header().salt), binding(1));
        ASSERT_TRUE(w);
        // Out of order: rows before the bundle.
        EXPECT_EQ(w->write_rows({Bytes{1}}).error().kind(), VaultErrorKind::Corrupt);
        ASSERT_TRUE(w->write_record(ArchiveBundle{}));
        const auto before = std::filesystem::file_size(path);
        EXPECT_EQ(w->write_rows(std::vector<Bytes>(257)).error().kind(), VaultErrorKind::Corrupt);
        EXPECT_EQ(w->write_rows({Bytes(524289)}).error().kind(), VaultErrorKind::Corrupt);
        EXPECT_EQ(w->write_record(ArchiveEnd{0}).error().kind(), VaultErrorKind::Corrupt);
        // A later record over 1 MiB.
        EXPECT_EQ(w->write_record(ArchivePicture{Bytes(1048576)}).error().kind(),
                  VaultErrorKind::Corrupt);
        EXPECT_EQ(std::filesystem::file_size(path), before);
        // Released unfinished.
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // Never replaces a file that is there.
    { std::ofstream(path) << "x"; }
    EXPECT_FALSE(
        ArchiveWriter::create(path, header(), quick_stretched("pw", header().salt), binding(1)));
}

TEST(ArchiveWriter, RealStretchRoundTrip) {
    TempFolder dir;
    const auto path = dir.path / "real.vmar";
    const Bytes pass = to_bytes(std::string_view("a long passphrase"));
    auto stretched = stretch_archive_passphrase(pass, header().salt);
    ASSERT_TRUE(stretched);
    auto w = ArchiveWriter::create(path, header(), *stretched, binding(3));
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_record(ArchiveBundle{Bytes{7}}));
    ASSERT_TRUE(w->finish());
    auto src = open_archive_file(path);
    ASSERT_TRUE(src);
    auto r = ArchiveReader::open(
        std::move(*src),
        [&](const ByteArray<16>& salt) { return stretch_archive_passphrase(pass, salt); },
        binding(3));
    ASSERT_TRUE(r);
    auto [records, err] = read_all(*r);
    EXPECT_FALSE(err);
    EXPECT_EQ(records.size(), 2u);
}

}  // namespace
}  // namespace velmora::archive
