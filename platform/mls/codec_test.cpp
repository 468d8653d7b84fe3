#include "platform/mls/codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>

#include "platform/mls/error.h"
#include "testing/testdata.h"

namespace velmora::mls {
namespace {

using testing::hex;

TEST(MlsCodec, VarintHeadersOfTheVectorFile) {
    auto cases = velmora::testing::read_json("mls/deserialization.json");
    int ran = 0;
    for (const auto& c : cases) {
        Bytes header = hex(c["vlbytes_header"].get<std::string>());
        uint64_t length = c["length"].get<uint64_t>();
        TlsReader r(header);
        EXPECT_EQ(r.varint(), length);
        r.expect_end();
        EXPECT_TRUE(r.ok());
        TlsWriter w;
        w.varint(length);
        EXPECT_EQ(w.bytes(), header);
        ++ran;
    }
    EXPECT_EQ(ran, 14);
}

TEST(MlsCodec, VarintRefusesLongFormsAndNonMinimalForms) {
    struct Case {
        const char* bytes;
        DecodeError error;
    };
    const Case cases[] = {
        {"4000", DecodeError::NonMinimalLength},
        {"403f", DecodeError::NonMinimalLength},
        {"80000000", DecodeError::NonMinimalLength},
        {"80003fff", DecodeError::NonMinimalLength},
        {"c000000000000001", DecodeError::LongLengthForm},
        {"c0", DecodeError::LongLengthForm},
        {"", DecodeError::Truncated},
        {"40", DecodeError::Truncated},
        {"80ffff", DecodeError::Truncated},
    };
    for (const auto& c : cases) {
        Bytes in = hex(c.bytes);
        TlsReader r(in);
        EXPECT_EQ(r.varint(), 0u) << c.bytes;
        EXPECT_EQ(r.error(), c.error) << c.bytes;
    }
}

TEST(MlsCodec, LengthBeyondTheInputIsRefusedBeforeAnyRead) {
    Bytes in = hex("bfffffff0102");
    TlsReader r(in);
    EXPECT_TRUE(r.opaque().empty());
    EXPECT_EQ(r.error(), DecodeError::LengthTooLarge);
}

TEST(MlsCodec, ReaderKeepsTheFirstErrorAndAbsoluteOffsets) {
    Bytes in =
        hex("0a0b"
            "03aabbcc"
            "05");
    TlsReader r(in);
    EXPECT_EQ(r.u16(), 0x0a0b);
    EXPECT_EQ(r.offset(), 2u);
    {
        TlsReader body = r.sub(r.length());
        EXPECT_EQ(body.offset(), 3u);
        EXPECT_EQ(body.u16(), 0xaabb);
        EXPECT_EQ(body.remaining(), 1u);
        body.u16();  // runs past its own end, not into the parent's bytes
    }
    EXPECT_EQ(r.error(), DecodeError::Truncated);
    EXPECT_EQ(r.u8(), 0);  // no read after an error
    EXPECT_EQ(r.error(), DecodeError::Truncated);
}

TEST(MlsCodec, PresenceByteIsZeroOrOne) {
    for (auto [text, present, ok] :
         {std::tuple{"00", false, true}, std::tuple{"01", true, true},
          std::tuple{"02", false, false}, std::tuple{"ff", false, false}}) {
        Bytes in = hex(text);
        TlsReader r(in);
        EXPECT_EQ(r.presence(), present) << text;
        EXPECT_EQ(r.ok(), ok) << text;
        if (!ok) {
            EXPECT_EQ(r.error(), DecodeError::BadPresence);
        }
    }
}

TEST(MlsCodec, WriterNestsVectorsWithShortestPrefixes) {
    TlsWriter w;
    w.vector([](TlsWriter& inner) {
        inner.opaque(Bytes(70, 0x11));
        inner.u8(7);
    });
    const Bytes& out = w.bytes();
    ASSERT_EQ(out.size(), 2u + 2u + 70u + 1u);
    EXPECT_EQ(out[0], 0x40);
    EXPECT_EQ(out[1], 73);
    EXPECT_EQ(out[2], 0x40);
    EXPECT_EQ(out[3], 70);
}

TEST(MlsCodec, EncodeVlBytes) {
    EXPECT_EQ(*encode_vl_bytes(hex("")), hex("00"));
    EXPECT_EQ(*encode_vl_bytes(Bytes(32, 0xab)), concat({hex("20"), Bytes(32, 0xab)}));
    Bytes big(16384, 1);
    auto e = encode_vl_bytes(big);
    ASSERT_TRUE(e);
    EXPECT_EQ(Bytes(e->begin(), e->begin() + 4), hex("80004000"));
    EXPECT_EQ(varint_size(kMaxVarint), 4u);
    EXPECT_EQ(varint_size(kMaxVarint + 1), 0u);
}

TEST(MlsCodec, OverlongValuesDoNotEncode) {
    TlsWriter w;
    w.varint(kMaxVarint + 1);
    EXPECT_FALSE(w.ok());
    // 2^30 bytes of address space that is never touched: the size alone refuses the value.
    std::size_t n = std::size_t{1} << 30;
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto e = encode_vl_bytes(ByteView(static_cast<const uint8_t*>(p), n));
    munmap(p, n);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), Error::decode(DecodeError::Unencodable));
    EXPECT_TRUE(encode_vl_bytes(ByteView(static_cast<const uint8_t*>(nullptr), 0)));
}

// One field of every kind a declared structure may hold.
enum class Shade : uint8_t { Red = 1, Green = 2, Blue = 3 };
VELMORA_MLS_ENUM(Shade, Red, Blue, UnknownContentType);

struct Inner {
    uint16_t a = 0;
    Bytes b;
    VELMORA_MLS_STRUCT(Inner, a, b);
};
struct Empty {
    VELMORA_MLS_STRUCT(Empty);
};
using Choice = std::variant<Inner, Empty, uint32_t>;

struct Sample {
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    Bytes e;
    std::vector<uint16_t> f;
    std::optional<Inner> g;
    std::array<uint8_t, 2> h{};
    Shade i = Shade::Red;
    Choice j;
    VELMORA_MLS_STRUCT(Sample, a, b, c, d, e, f, g, h, i, j);
};

}  // namespace

VELMORA_MLS_VARIANT(Choice, uint16_t, UnknownProposalType, 0x0101, 0x0202, 7);

namespace {

template <class T>
std::optional<DecodeError> error_of(const Bytes& in, T& out) {
    TlsReader r(in);
    read(r, out);
    r.expect_end();
    return r.error();
}

template <class T>
std::optional<DecodeError> error_of(const char* text) {
    T out{};
    return error_of(hex(text), out);
}

Sample sample() {
    return {0x01,
            0x0203,
            0x04050607,
            0x08090a0b0c0d0e0f,
            Bytes(70, 0xee),
            {1, 0x0203},
            Inner{0x0a0b, hex("cc")},
            {0xaa, 0xbb},
            Shade::Blue,
            uint32_t{9}};
}

TEST(MlsCodec, DeclaredStructureWritesItsFieldsInListOrder) {
    // a, b, c, d; e with a 2-byte prefix; f as 4 bytes of items; g present; h; i; j's tag and
    // its alternative.
    const Bytes golden = concat({hex("0102030405060708090a0b0c0d0e0f4046"), Bytes(70, 0xee),
                                 hex("0400010203010a0b01ccaabb03000700000009")});
    TlsWriter w;
    write(w, sample());
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.bytes(), golden);
    Sample back;
    EXPECT_EQ(error_of(golden, back), std::nullopt);
    EXPECT_EQ(back, sample());

    for (auto [alternative, bytes] : {std::pair{Choice{Inner{5, hex("ab")}}, "0101000501ab"},
                                      std::pair{Choice{Empty{}}, "0202"}}) {
        TlsWriter wc;
        write(wc, alternative);
        EXPECT_EQ(wc.bytes(), hex(bytes)) << bytes;
        Choice read_back;
        EXPECT_EQ(error_of(hex(bytes), read_back), std::nullopt) << bytes;
        EXPECT_EQ(read_back, alternative) << bytes;
    }
    // Every cut of the structure is refused.
    for (std::size_t n = 0; n < golden.size(); ++n) {
        Sample cut;
        EXPECT_NE(
            error_of(Bytes(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(n)), cut),
            std::nullopt)
            << n;
    }
}

TEST(MlsCodec, DeclaredFieldsRefuseWhatTheirTypeRules) {
    EXPECT_EQ(error_of<Shade>("00"), DecodeError::UnknownContentType);
    EXPECT_EQ(error_of<Shade>("04"), DecodeError::UnknownContentType);
    EXPECT_EQ(error_of<Shade>("02"), std::nullopt);
    EXPECT_EQ(error_of<Choice>("0003"), DecodeError::UnknownProposalType);
    EXPECT_EQ(error_of<Choice>("01"), DecodeError::Truncated);
    EXPECT_EQ(error_of<std::optional<Inner>>("02"), DecodeError::BadPresence);
    EXPECT_EQ(error_of<std::vector<uint16_t>>("03000100"), DecodeError::Truncated);
    EXPECT_EQ(error_of<std::vector<uint16_t>>("050001"), DecodeError::LengthTooLarge);
    // Items that take no bytes cannot make a list of any length.
    EXPECT_EQ(error_of<std::vector<Empty>>("0100"), DecodeError::NoProgress);
    EXPECT_EQ((error_of<std::array<uint8_t, 2>>("aa")), DecodeError::Truncated);
}

TEST(MlsCodec, DeclaredEqualityComparesEveryListedField) {
    const std::function<void(Sample&)> changes[] = {
        [](Sample& s) { s.a = 9; },          [](Sample& s) { s.b = 9; },
        [](Sample& s) { s.c = 9; },          [](Sample& s) { s.d = 9; },
        [](Sample& s) { s.e.clear(); },      [](Sample& s) { s.f.push_back(9); },
        [](Sample& s) { s.g->b.clear(); },   [](Sample& s) { s.h[1] = 9; },
        [](Sample& s) { s.i = Shade::Red; }, [](Sample& s) { s.j = Empty{}; },
    };
    EXPECT_EQ(sample(), sample());
    for (std::size_t k = 0; k < std::size(changes); ++k) {
        Sample changed = sample();
        changes[k](changed);
        EXPECT_NE(changed, sample()) << "field " << k;
    }
}

TEST(MlsError, TextsAndOrder) {
    EXPECT_EQ(Error::decode(DecodeError::Truncated).text(), "mls decode: Truncated");
    EXPECT_EQ(Error::crypto(CryptoError::InvalidSignature).text(), "mls crypto: InvalidSignature");
    EXPECT_EQ(Error::rand(RandError::LockPoisoned).text(), "mls rand: LockPoisoned");
    EXPECT_EQ(static_cast<int>(CryptoError::CryptoLibraryError), 0);
    EXPECT_EQ(static_cast<int>(CryptoError::InsufficientRandomness), 8);
    EXPECT_EQ(static_cast<int>(CryptoError::InvalidPublicKey), kCryptoErrorCount - 1);
    EXPECT_EQ(name(CryptoError::InvalidPublicKey), "InvalidPublicKey");
    EXPECT_EQ(name(CryptoError::HkdfOutputLengthInvalid), "HkdfOutputLengthInvalid");
    EXPECT_EQ(static_cast<int>(RandError::NotEnoughRandomness), 1);
    EXPECT_TRUE(Error::crypto(CryptoError::InvalidLength).is(CryptoError::InvalidLength));
    EXPECT_FALSE(Error::decode(DecodeError::Truncated).is(CryptoError::CryptoLibraryError));
}

}  // namespace
}  // namespace velmora::mls
