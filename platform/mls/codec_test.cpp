#include "platform/mls/codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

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
        {"4000", DecodeError::NonMinimalLength},      {"403f", DecodeError::NonMinimalLength},
        {"80000000", DecodeError::NonMinimalLength},  {"80003fff", DecodeError::NonMinimalLength},
        {"c000000000000001", DecodeError::LongLengthForm}, {"c0", DecodeError::LongLengthForm},
        {"", DecodeError::Truncated},                 {"40", DecodeError::Truncated},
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
    Bytes in = hex("0a0b" "03aabbcc" "05");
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
    for (auto [text, present, ok] : {std::tuple{"00", false, true}, std::tuple{"01", true, true},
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
