#include "base/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "base/try.h"
#include "testing/testdata.h"

// A hand-written codec for an irregular type: a kind with three stored values and a fourth that
// stands for any larger index met on input; the fourth is never written back.
namespace velmora_codec_test {
enum class Fence : uint8_t { Open, Closed, Locked, Unknown };
}  // namespace velmora_codec_test

template <>
struct velmora::Codec<velmora_codec_test::Fence> {
    using Fence = velmora_codec_test::Fence;
    static constexpr std::size_t fixed_size = 1;
    static constexpr bool may_refuse = true;
    template <class W>
    static void write(W& w, Fence f) {
        if (f == Fence::Unknown) return w.fail(CodecError::CannotWrite);
        w.byte(static_cast<uint8_t>(f));
    }
    static bool read(Reader& r, Fence& out) {
        uint8_t b = 0;
        if (!r.byte(b)) return false;
        out = b < 3 ? static_cast<Fence>(b) : Fence::Unknown;
        return true;
    }
};

// A hand-written codec that may consume nothing: a marker present only when the next byte is 0xAA.
namespace velmora_codec_test {
struct Marker {
    bool present = false;
    friend bool operator==(const Marker&, const Marker&) = default;
    friend auto operator<=>(const Marker&, const Marker&) = default;
};
}  // namespace velmora_codec_test

template <>
struct velmora::Codec<velmora_codec_test::Marker> {
    template <class W>
    static void write(W& w, const velmora_codec_test::Marker& m) {
        if (m.present) w.byte(0xAA);
    }
    static bool read(Reader& r, velmora_codec_test::Marker& out) {
        out.present = !r.at_end() && r.rest()[0] == 0xAA;
        uint8_t skip = 0;
        return !out.present || r.byte(skip);
    }
};

// A codec that writes more than its size count claims: a programming error, not bad input.
namespace velmora_codec_test {
struct Inconsistent {};
}  // namespace velmora_codec_test

template <>
struct velmora::Codec<velmora_codec_test::Inconsistent> {
    template <class W>
    static void write(W& w, const velmora_codec_test::Inconsistent&) {
        w.byte(1);
        if constexpr (!std::is_same_v<W, SizeWriter>) w.byte(2);
    }
};

namespace velmora {
namespace {

using testing::hex;
using velmora_codec_test::Fence;
using velmora_codec_test::Marker;

enum class Tone : uint8_t { Light, Dark, Vivid };
VELMORA_ENUM(Tone, Vivid);

struct Empty {
    VELMORA_RECORD(Empty);
};
struct Wrapper {
    uint64_t value = 0;
    VELMORA_RECORD(Wrapper, value);
};
struct Pair {
    uint8_t a = 0;
    std::string b;
    bool c = false;
    VELMORA_RECORD(Pair, a, b, c);
};
struct Fenced {
    uint32_t id = 0;
    Fence fence = Fence::Open;
    VELMORA_RECORD(Fenced, id, fence);
};

template <class T>
concept InfallibleEncode = requires(const T& v) {
    encode(v);
    encoded_size(v);
};

template <class T>
std::string hex_of(const T& v) {
    return to_hex(encode(v));
}

TEST(Codec, WritesEachKindAsItsBytes) {
    EXPECT_EQ(hex_of(uint64_t{0}), "00");
    EXPECT_EQ(hex_of(uint64_t{127}), "7f");
    EXPECT_EQ(hex_of(uint64_t{128}), "8001");
    EXPECT_EQ(hex_of(uint64_t{300}), "ac02");
    EXPECT_EQ(hex_of(std::numeric_limits<uint64_t>::max()), "ffffffffffffffffff01");
    EXPECT_EQ(hex_of(uint16_t{65535}), "ffff03");
    EXPECT_EQ(hex_of(uint32_t{4294967295u}), "ffffffff0f");
    EXPECT_EQ(hex_of(uint8_t{200}), "c8");
    EXPECT_EQ(hex_of(int64_t{0}), "00");
    EXPECT_EQ(hex_of(int64_t{-1}), "01");
    EXPECT_EQ(hex_of(int64_t{1}), "02");
    EXPECT_EQ(hex_of(int64_t{-64}), "7f");
    EXPECT_EQ(hex_of(int64_t{64}), "8001");
    EXPECT_EQ(hex_of(std::numeric_limits<int64_t>::min()), "ffffffffffffffffff01");
    EXPECT_EQ(hex_of(std::numeric_limits<int64_t>::max()), "feffffffffffffffff01");
    EXPECT_EQ(hex_of(1.0), "000000000000f03f");
    EXPECT_EQ(hex_of(true), "01");
    EXPECT_EQ(hex_of(false), "00");
    EXPECT_EQ(hex_of(std::string()), "00");
    EXPECT_EQ(hex_of(Bytes{}), "00");
    EXPECT_EQ(hex_of(std::vector<std::string>{}), "00");
    EXPECT_EQ(hex_of(std::string("h\xc3\xa9")), "0368c3a9");
    EXPECT_EQ(hex_of(std::optional<uint32_t>{}), "00");
    EXPECT_EQ(hex_of(std::optional<uint32_t>{300}), "01ac02");
    EXPECT_EQ(hex_of(Tone::Vivid), "02");
    EXPECT_EQ(hex_of(std::variant<std::monostate, uint8_t>{uint8_t{9}}), "0109");
    EXPECT_EQ(hex_of(std::variant<std::monostate, uint8_t>{}), "00");
    EXPECT_EQ(hex_of(std::tuple<uint8_t, bool>{1, true}), "0101");
    EXPECT_EQ(hex_of(std::pair<uint16_t, std::string>{300, "a"}), "ac020161");
    EXPECT_EQ(hex_of(ByteArray<3>{1, 2, 3}), "010203");
    EXPECT_EQ(hex_of(std::array<uint16_t, 2>{1, 300}), "01ac02");
    // A byte vector and a list of bytes are the same bytes; so are the write-only views.
    EXPECT_EQ(hex_of(Bytes{7, 8}), "020708");
    EXPECT_EQ(hex_of(ByteView(Bytes{7, 8})), "020708");
    EXPECT_EQ(to_hex(encode_secure(Bytes{7, 8})), "020708");
    EXPECT_EQ(hex_of(std::string_view("ab")), "026162");
    EXPECT_EQ(hex_of(std::vector<uint16_t>{1, 128}), "02018001");
    // A map is written in ascending key order.
    EXPECT_EQ(hex_of(std::map<std::string, uint32_t>{{"b", 2}, {"a", 1}}), "02016101016202");
    // So is a set; reading keeps a repeated key once.
    EXPECT_EQ(hex_of(std::set<uint32_t>{300, 2}), "0202ac02");
    auto set = decode_exact<std::set<uint32_t>>(hex("03050105"));
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (std::set<uint32_t>{1, 5}));
    EXPECT_FALSE(decode_exact<std::set<uint32_t>>(hex("0201")));
}

TEST(Codec, RecordsAreTheirFieldsAndNothingElse) {
    EXPECT_EQ(encode(Empty{}), Bytes{});
    EXPECT_EQ(encoded_size(Empty{}), 0u);
    EXPECT_EQ(hex_of(Wrapper{300}), hex_of(uint64_t{300}));
    EXPECT_EQ(hex_of(Pair{7, "x", true}), "07017801");
    Id32 id{};
    id[0] = 0xAB;
    EXPECT_EQ(encode(id).size(), 32u);
    EXPECT_EQ(encode(std::optional<Id32>{}).size(), 1u);
    EXPECT_EQ(encode(std::optional<Id32>{id}).size(), 33u);
    EXPECT_EQ(encode(std::optional<Id32>{id})[1], 0xAB);
    static_assert(codec_fixed_size<Pair> == kVariableSize);
    static_assert(codec_fixed_size<std::tuple<Id32, uint8_t, bool>> == 34);
    static_assert(codec_fixed_size<Empty> == 0);
    // Equality follows the field list.
    EXPECT_TRUE((Pair{1, "a", false} == Pair{1, "a", false}));
    EXPECT_FALSE((Pair{1, "a", false} == Pair{1, "b", false}));
}

TEST(Codec, SocketAddresses) {
    auto v4 = SocketAddr::v4({127, 0, 0, 1}, 8080);
    EXPECT_EQ(hex_of(v4), "007f000001903f");
    std::array<uint8_t, 16> loop6{};
    loop6[15] = 1;
    auto v6 = SocketAddr::v6(loop6, 443, 0x12345, 7);
    EXPECT_EQ(hex_of(v6), "0100000000000000000000000000000001bb03");
    // Flow information and scope are not stored: they read back as 0.
    auto back = decode_exact<SocketAddr>(encode(v6));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, SocketAddr::v6(loop6, 443));
    EXPECT_EQ(back->flow_info, 0u);
    EXPECT_EQ(back->scope_id, 0u);

    struct Case {
        std::string_view hex;
        CodecError error;
    };
    for (auto c :
         {Case{"02", CodecError::UnknownVariant}, Case{"ffffffff10", CodecError::VarintTooLong},
          Case{"007f0000", CodecError::InputEnded},
          Case{"007f000001ffff04", CodecError::VarintTooLong},
          Case{"007f000001ff", CodecError::InputEnded}}) {
        auto r = decode<SocketAddr>(hex(c.hex));
        ASSERT_FALSE(r) << c.hex;
        EXPECT_EQ(r.error(), c.error) << c.hex;
    }
}

// Each row: the bytes, and what a reader of each width makes of them.
TEST(Codec, VarintLimitsPerWidth) {
    struct Case {
        std::string_view hex;
        std::variant<uint64_t, CodecError> u16, u32, u64;
    };
    using E = CodecError;
    const uint64_t max64 = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {"00", 0u, 0u, 0u},
        {"7f", 127u, 127u, 127u},
        {"8001", 128u, 128u, 128u},
        {"8000", 0u, 0u, 0u},  // non-minimal forms within the limit are accepted
        {"808000", 0u, 0u, 0u},
        {"ffff03", 65535u, 65535u, 65535u},
        {"ffff04", E::VarintTooLong, 81919u, 81919u},
        {"ffff83", E::VarintTooLong, E::InputEnded, E::InputEnded},
        {"ffff8300", E::VarintTooLong, 65535u, 65535u},
        {"ffffffff0f", E::VarintTooLong, 4294967295u, 4294967295u},
        {"ffffffff10", E::VarintTooLong, E::VarintTooLong, 4563402751u},
        {"8080808000", E::VarintTooLong, 0u, 0u},
        {"ffffffffffffffffff01", E::VarintTooLong, E::VarintTooLong, max64},
        {"ffffffffffffffffff02", E::VarintTooLong, E::VarintTooLong, E::VarintTooLong},
        {"ffffffffffffffffff81", E::VarintTooLong, E::VarintTooLong, E::VarintTooLong},
        {"80808080808080808000", E::VarintTooLong, E::VarintTooLong, 0u},
        {"", E::InputEnded, E::InputEnded, E::InputEnded},
        {"80", E::InputEnded, E::InputEnded, E::InputEnded},
        {"ffff", E::InputEnded, E::InputEnded, E::InputEnded},
        {"ffffffffffffffffff", E::VarintTooLong, E::VarintTooLong, E::InputEnded},
    };
    auto check = [](const Case& c, auto type, const std::variant<uint64_t, CodecError>& want) {
        using T = decltype(type);
        auto got = decode<T>(hex(c.hex));
        if (auto* v = std::get_if<uint64_t>(&want)) {
            ASSERT_TRUE(got) << c.hex << " as " << sizeof(T) * 8
                             << " bits: " << to_text(got.error());
            EXPECT_EQ(uint64_t{*got}, *v) << c.hex;
        } else {
            ASSERT_FALSE(got) << c.hex << " as " << sizeof(T) * 8 << " bits";
            EXPECT_EQ(got.error(), std::get<CodecError>(want)) << c.hex << " as " << sizeof(T) * 8;
        }
    };
    for (const auto& c : cases) {
        check(c, uint16_t{}, c.u16);
        check(c, uint32_t{}, c.u32);
        check(c, uint64_t{}, c.u64);
    }
}

TEST(Codec, VarintLenMatchesTheWriter) {
    for (int bits = 0; bits <= 64; ++bits) {
        for (uint64_t delta : {uint64_t{0}, uint64_t{1}}) {
            const uint64_t v = bits == 64 ? ~uint64_t{0} - delta
                                          : (bits == 0 ? delta : (uint64_t{1} << bits) - delta);
            EXPECT_EQ(varint_len(v), encode(v).size()) << v;
            EXPECT_EQ(encoded_size(v), encode(v).size()) << v;
        }
    }
    EXPECT_EQ(varint_len(0), 1u);
    EXPECT_EQ(varint_len(127), 1u);
    EXPECT_EQ(varint_len(128), 2u);
    EXPECT_EQ(varint_len(uint64_t{1} << 63), 10u);
}

TEST(Codec, SignedAndFloatRoundTrips) {
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{-64}, int64_t{64},
                      std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(decode_exact<int64_t>(encode(v)), v);
    }
    // A NaN keeps its exact bits, and -0.0 its sign.
    const double nan = std::bit_cast<double>(uint64_t{0x7ff8000000000abcull});
    auto back = decode_exact<double>(encode(nan));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<uint64_t>(*back), 0x7ff8000000000abcull);
    EXPECT_TRUE(std::signbit(*decode_exact<double>(encode(-0.0))));
}

// Hostile and malformed input: every row must fail with its error and never crash.
TEST(Codec, RefusesMalformedInput) {
    using E = CodecError;
    struct Case {
        const char* what;
        std::expected<bool, CodecError> (*decode)(ByteView);
        std::string_view hex;
        CodecError error;
    };
    auto as = []<class T>(T*) {
        return +[](ByteView in) -> std::expected<bool, CodecError> {
            VELMORA_TRY(r, velmora::decode<T>(in));
            return true;
        };
    };
    using Strings = std::vector<std::string>;
    using Opt = std::optional<uint8_t>;
    const Case cases[] = {
        {"bool 2", as((bool*)nullptr), "02", E::NotABool},
        {"bool ff", as((bool*)nullptr), "ff", E::NotABool},
        {"bool none", as((bool*)nullptr), "", E::InputEnded},
        {"option tag 2", as((Opt*)nullptr), "0205", E::BadOptionTag},
        {"option tag ff", as((Opt*)nullptr), "ff", E::BadOptionTag},
        {"option present, value missing", as((Opt*)nullptr), "01", E::InputEnded},
        {"enum past its last variant", as((Tone*)nullptr), "03", E::UnknownVariant},
        {"enum index too long", as((Tone*)nullptr), "ffffffff10", E::VarintTooLong},
        {"variant past its last", as((std::variant<uint8_t, bool>*)nullptr), "0200",
         E::UnknownVariant},
        {"variant index u32 max", as((std::variant<uint8_t, bool>*)nullptr), "ffffffff0f",
         E::UnknownVariant},
        {"variant alternative refused", as((std::variant<uint8_t, bool>*)nullptr), "0102",
         E::NotABool},
        {"string longer than input", as((std::string*)nullptr), "05616263", E::InputEnded},
        {"string length 2^64-1", as((std::string*)nullptr), "ffffffffffffffffff01", E::InputEnded},
        {"string overlong slash", as((std::string*)nullptr), "02c0af", E::NotUtf8},
        {"string overlong 3-byte", as((std::string*)nullptr), "03e080af", E::NotUtf8},
        {"string overlong 4-byte", as((std::string*)nullptr), "04f08080af", E::NotUtf8},
        {"string high surrogate", as((std::string*)nullptr), "03eda080", E::NotUtf8},
        {"string low surrogate", as((std::string*)nullptr), "03edbfbf", E::NotUtf8},
        {"string above U+10FFFF", as((std::string*)nullptr), "04f4908080", E::NotUtf8},
        {"string lead f5", as((std::string*)nullptr), "04f5808080", E::NotUtf8},
        {"string lone continuation", as((std::string*)nullptr), "0180", E::NotUtf8},
        {"string cut sequence", as((std::string*)nullptr), "02e282", E::NotUtf8},
        {"string bad continuation", as((std::string*)nullptr), "03e228a1", E::NotUtf8},
        {"string ff", as((std::string*)nullptr), "01ff", E::NotUtf8},
        {"string after ascii run", as((std::string*)nullptr), "0a61616161616161616180", E::NotUtf8},
        {"bytes of 2^40 in 10", as((Bytes*)nullptr), "8080808080200102030405", E::InputEnded},
        {"bytes length too long", as((Bytes*)nullptr), "ffffffffffffffffff02", E::VarintTooLong},
        {"list of 2^40 strings", as((Strings*)nullptr), "808080808020016100", E::InputEnded},
        {"list of 2^64-1 ids", as((std::vector<Id32>*)nullptr), "ffffffffffffffffff01aa",
         E::InputEnded},
        {"map of 2^40 entries", as((std::map<uint8_t, uint8_t>*)nullptr), "80808080802001020304",
         E::InputEnded},
        {"map value refused", as((std::map<uint8_t, bool>*)nullptr), "01010 2", E::NotABool},
        {"fixed array short", as((Id32*)nullptr), "0102", E::InputEnded},
        {"secret short", as((Secret<32>*)nullptr), "01", E::InputEnded},
        {"record field refused", as((Pair*)nullptr), "070178 02", E::NotABool},
        {"f64 short", as((double*)nullptr), "000000000000f0", E::InputEnded},
    };
    for (const auto& c : cases) {
        std::string h(c.hex);
        std::erase(h, ' ');
        auto r = c.decode(hex(h));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what << ": " << to_text(r.error());
    }
}

TEST(Codec, GoodUtf8IsAccepted) {
    for (std::string_view s :
         {"", "plain ascii text, longer than eight bytes", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80",
          "\xe2\x82\xac", "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80",
          "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "mixed \xe2\x82\xac text"}) {
        EXPECT_TRUE(is_utf8(as_bytes(s))) << to_hex(as_bytes(s));
        auto back = decode_exact<std::string>(encode(std::string(s)));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
}

// An allocator that remembers the largest block asked of it.
inline std::size_t g_largest_allocation = 0;
template <class T>
struct CountingAllocator {
    using value_type = T;
    CountingAllocator() = default;
    template <class U>
    CountingAllocator(const CountingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        g_largest_allocation = std::max(g_largest_allocation, n * sizeof(T));
        return std::allocator<T>{}.allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
    template <class U>
    bool operator==(const CountingAllocator<U>&) const noexcept {
        return true;
    }
};

TEST(Codec, DeclaredCountsReserveAtMostWhatTheInputCanHold) {
    using Bytes_ = std::vector<uint8_t, CountingAllocator<uint8_t>>;
    using U16s = std::vector<uint16_t, CountingAllocator<uint16_t>>;
    using Ids = std::vector<Id32, CountingAllocator<Id32>>;

    // 2^40 bytes announced in a 10-byte input: nothing is allocated.
    g_largest_allocation = 0;
    auto r1 = decode<Bytes_>(hex("80808080802000000000000000000000"));
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error(), CodecError::InputEnded);
    EXPECT_EQ(g_largest_allocation, 0u);

    // More items announced than bytes remain: nothing is reserved before items arrive, and the
    // list grows only with the items actually read.
    g_largest_allocation = 0;
    Bytes in = encode(uint64_t{1} << 30);
    in.resize(in.size() + 64, 0x00);
    auto r2 = decode<Ids>(in);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), CodecError::InputEnded);
    EXPECT_LE(g_largest_allocation, 4 * sizeof(Id32));

    // A count the input could hold reserves at most 1 MiB before the first item fails.
    g_largest_allocation = 0;
    const uint64_t count = 3'000'000;
    Bytes big = encode(count);
    big.insert(big.end(), {0xff, 0xff, 0xff});  // the first u16 is too long
    big.resize(count + 8, 0x00);
    auto r3 = decode<U16s>(big);
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error(), CodecError::VarintTooLong);
    EXPECT_EQ(g_largest_allocation, kReserveCapBytes);

    // A small honest count reserves exactly its items.
    g_largest_allocation = 0;
    auto r4 = decode_exact<U16s>(hex("03010203"));
    ASSERT_TRUE(r4);
    EXPECT_EQ(r4->size(), 3u);
    EXPECT_EQ(g_largest_allocation, 3 * sizeof(uint16_t));
}

TEST(Codec, AnItemThatConsumesNothingEndsTheList) {
    // A hostile count of items that read no bytes stops at once instead of spinning.
    auto r =
        decode_prefix<std::vector<Marker>>(hex("ffffffffffffffffff01"
                                               "05"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, std::vector<Marker>{Marker{false}});
    EXPECT_EQ(r->consumed, 10u);
    auto m =
        decode_prefix<std::map<Marker, Marker>>(hex("ffffffffffffffffff01"
                                                    "05"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->value.size(), 1u);
    EXPECT_EQ(m->consumed, 10u);
    // Items that read bytes are all read.
    auto all = decode_exact<std::vector<Marker>>(hex("03aaaaaa"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
}

TEST(Codec, MapKeepsTheLaterValueOfARepeatedKey) {
    auto m =
        decode_exact<std::map<uint8_t, std::string>>(hex("03"
                                                         "01"
                                                         "0161"
                                                         "02"
                                                         "0162"
                                                         "01"
                                                         "0163"));
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (std::map<uint8_t, std::string>{{1, "c"}, {2, "b"}}));

    // Secrets: the later key stays, and the replaced one is overwritten in place.
    Bytes in =
        hex("02"
            "07");
    in.insert(in.end(), 32, 0x11);
    in.push_back(0x07);
    in.insert(in.end(), 32, 0x22);
    auto s = decode_exact<std::map<uint8_t, Secret<32>>>(in);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 1u);
    ByteArray<32> later{};
    later.fill(0x22);
    EXPECT_EQ(s->at(7).array(), later);
    auto sb =
        decode_exact<std::map<uint8_t, SecretBytes>>(hex("02"
                                                         "01"
                                                         "01aa"
                                                         "01"
                                                         "02bbcc"));
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->at(1), (SecretBytes{0xbb, 0xcc}));
}

TEST(Codec, FixedBufferAndSizeWriter) {
    Pair p{1, "hello", true};
    const Bytes want = encode(p);
    EXPECT_EQ(encoded_size(p), want.size());
    Bytes buf(64, 0);
    auto n = encode_into(buf, p);
    ASSERT_TRUE(n);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + *n), want);
    for (std::size_t room = 0; room < want.size(); ++room) {
        auto r = encode_into(MutByteView(buf.data(), room), p);
        ASSERT_FALSE(r) << room;
        EXPECT_EQ(r.error(), CodecError::OutOfRoom);
    }
    // A varint that does not fit whole is refused, not cut.
    Bytes two(2, 0xEE);
    auto v = encode_into(two, uint64_t{1} << 20);
    ASSERT_FALSE(v);
    EXPECT_EQ(two, Bytes(2, 0xEE));
}

TEST(Codec, HandWrittenCodecMayRefuseAValue) {
    static_assert(codec_may_refuse<Fence>);
    static_assert(codec_may_refuse<Fenced>);
    static_assert(codec_may_refuse<std::vector<std::optional<Fenced>>>);
    static_assert(!codec_may_refuse<Pair>);
    // A type whose writer may refuse cannot go through the infallible entry points.
    static_assert(!InfallibleEncode<Fenced>);
    static_assert(InfallibleEncode<Pair>);

    EXPECT_EQ(to_hex(*try_encode(Fenced{5, Fence::Locked})), "0502");
    auto refused = try_encode(Fenced{5, Fence::Unknown});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CodecError::CannotWrite);
    EXPECT_EQ(try_encoded_size(Fenced{5, Fence::Unknown}).error(), CodecError::CannotWrite);
    Bytes buf(8);
    EXPECT_EQ(encode_into(buf, Fenced{5, Fence::Unknown}).error(), CodecError::CannotWrite);
    // Larger indexes read as the catch-all kind, which is then never written back.
    auto read = decode_exact<Fenced>(hex("0507"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fence, Fence::Unknown);
    EXPECT_FALSE(try_encode(*read));
}

TEST(CodecDeathTest, SizeAndWriteDisagreeingStopsTheProcess) {
    EXPECT_DEATH(encode(velmora_codec_test::Inconsistent{}), "other bytes than its size count");
}

TEST(Codec, AppendsToAnExistingBuffer) {
    Bytes out{0xEE};
    encode_to(out, Pair{7, "x", true});
    encode_to(out, uint16_t{300});
    EXPECT_EQ(to_hex(out), "ee07017801ac02");
    SecretBytes sec{0xEE};
    encode_to(sec, Id16{});
    EXPECT_EQ(sec.size(), 17u);
}

TEST(Codec, DecodeIgnoresTrailingBytesDecodeExactRefusesThem) {
    const Bytes in =
        hex("07017801"
            "ff");
    auto d = decode<Pair>(in);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (Pair{7, "x", true}));
    auto p = decode_prefix<Pair>(in);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->consumed, 4u);
    auto e = decode_exact<Pair>(in);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), CodecError::UnknownVariant);
    EXPECT_TRUE(decode_exact<Pair>(ByteView(in.data(), 4)));
}

TEST(Codec, ErrorTextsAreDistinct) {
    std::set<std::string_view> texts;
    for (int i = 0; i <= static_cast<int>(CodecError::UnknownVariant); ++i)
        texts.insert(to_text(static_cast<CodecError>(i)));
    EXPECT_EQ(texts.size(), 9u);
    EXPECT_EQ(to_text(CodecError::InputEnded), "input ended inside a value");
}

TEST(Codec, PiecesWrittenByHandAreTheEnginesBytes) {
    Bytes out;
    encode_to(out, uint64_t{300});
    encode_to(out, uint8_t{0xC8});
    encode_to(out, as_bytes("ab"));
    encode_to(out, std::optional<uint64_t>{});
    encode_to(out, std::optional<uint64_t>{5});
    encode_to(out, std::optional<std::string>{});
    encode_to(out, std::optional<std::string>{"z"});
    EXPECT_EQ(to_hex(out),
              "ac02c8026162"
              "00"
              "0105"
              "00"
              "01017a");

    Bytes fixed(3);
    EXPECT_EQ(encode_into(fixed, as_bytes("ab")), 3u);
    EXPECT_EQ(to_hex(fixed), "026162");
    EXPECT_EQ(encode_into(fixed, as_bytes("abc")).error(), CodecError::OutOfRoom);

    Bytes in =
        hex("0368c3a9"
            "020102"
            "0102030405060708"
            "00"
            "01ffffffff0f"
            "01");
    in.insert(in.end(), 32, 0x5A);
    in.push_back(0x02);
    in.push_back(0x01);
    in.push_back(0x61);
    in.push_back(0x00);
    Reader r(in);
    EXPECT_EQ(r.read<std::string>(), "h\xc3\xa9");
    EXPECT_EQ(r.read<Bytes>(), (Bytes{1, 2}));
    EXPECT_EQ(r.read<ByteArray<8>>(), (ByteArray<8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(r.read<std::optional<uint32_t>>().value(), std::optional<uint32_t>{});
    EXPECT_EQ(r.read<std::optional<uint32_t>>().value(), std::optional<uint32_t>{4294967295u});
    auto key = r.read<std::optional<ByteArray<32>>>();
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((**key)[31], 0x5A);
    EXPECT_EQ(r.read<std::vector<std::string>>(), (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(r.read<ByteArray<32>>().error(), CodecError::InputEnded);

    // Items whose count the caller read itself, under the same reservation rule as a list.
    const Bytes items_in =
        hex("0161"
            "0162"
            "ff");
    Reader items(items_in);
    std::vector<std::string> texts;
    EXPECT_TRUE(read_items(items, 2, texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(items.position(), 4u);
    const Bytes few_in = hex("0102");
    Reader few(few_in);
    std::vector<uint8_t> small;
    EXPECT_FALSE(read_items(few, 3, small));
    EXPECT_EQ(few.error(), CodecError::InputEnded);
    const Bytes keys_in = hex("01");
    Reader keys(keys_in);
    EXPECT_EQ(keys.read<std::vector<ByteArray<32>>>().error(), CodecError::InputEnded);
}

}  // namespace
}  // namespace velmora
