// The shared codec properties over the primitive kinds and a spread of declared records.
#include "testing/codec_properties.h"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace velmora_codec_props {

using namespace velmora;

enum class Kind : uint8_t { Text, Image, File, Voice };
VELMORA_ENUM(Kind, Voice);

struct Unit {
    VELMORA_RECORD(Unit);
};
struct Seconds {
    uint64_t value = 0;
    VELMORA_RECORD(Seconds, value);
};
struct Colour {
    uint16_t hue = 0;
    uint8_t tone = 0;
    VELMORA_RECORD(Colour, hue, tone);
};
struct Member {
    Id32 id{};
    std::string name;
    std::optional<Colour> colour;
    Kind kind = Kind::Text;
    VELMORA_RECORD(Member, id, name, colour, kind);
};
struct Reply {
    Id32 to{};
    std::string text;
    VELMORA_RECORD(Reply, to, text);
};
using Body = std::variant<Unit, std::string, Reply, Seconds>;
struct Message {
    Id32 id{};
    int64_t offset = 0;
    Body body;
    std::vector<Member> mentions;
    std::map<std::string, uint32_t> reactions;
    std::optional<SocketAddr> seen_at;
    VELMORA_RECORD(Message, id, offset, body, mentions, reactions, seen_at);
};
struct KeyRing {
    uint32_t epoch = 0;
    Secret<32> current;
    std::optional<Secret<32>> previous;
    std::map<uint32_t, Secret<32>> by_epoch;
    SecretBytes seed;
    VELMORA_RECORD(KeyRing, epoch, current, previous, by_epoch, seed);
};
// Thirty fields of every common kind: what a large stored row looks like.
struct Wide {
    Id32 id{};
    Id32 group{};
    Id16 device{};
    uint64_t created = 0;
    uint64_t edited = 0;
    uint32_t seq = 0;
    uint32_t epoch = 0;
    uint16_t flags = 0;
    uint16_t port = 0;
    uint8_t version = 0;
    uint8_t tone = 0;
    int64_t delta = 0;
    int64_t skew = 0;
    bool pinned = false;
    bool muted = false;
    double score = 0;
    std::string title;
    std::string body;
    Bytes blob;
    std::optional<uint64_t> expires;
    std::optional<Id32> reply_to;
    std::optional<std::string> note;
    std::vector<Id32> readers;
    std::vector<std::string> tags;
    std::vector<uint64_t> marks;
    std::map<uint32_t, std::string> names;
    Kind kind = Kind::Text;
    Body content;
    SocketAddr origin;
    Colour colour;
    VELMORA_RECORD(Wide, id, group, device, created, edited, seq, epoch, flags, port, version, tone,
                   delta, skew, pinned, muted, score, title, body, blob, expires, reply_to, note,
                   readers, tags, marks, names, kind, content, origin, colour);
};
static_assert(std::tuple_size_v<decltype(std::declval<const Wide&>().codec_fields())> == 30);

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}
Secret<32> secret_of(uint8_t b) {
    ByteArray<32> a{};
    a.fill(b);
    return Secret<32>(a);
}
SocketAddr v6_addr() {
    std::array<uint8_t, 16> ip{};
    ip[0] = 0xfe;
    ip[1] = 0x80;
    ip[15] = 9;
    return SocketAddr::v6(ip, 65535);
}

Wide wide_sample(bool full) {
    Wide w;
    if (!full) return w;
    w.id = id_of(1);
    w.group = id_of(2);
    w.device.fill(3);
    w.created = 1'700'000'000'000;
    w.edited = std::numeric_limits<uint64_t>::max();
    w.seq = 300;
    w.epoch = std::numeric_limits<uint32_t>::max();
    w.flags = 0x8001;
    w.port = 443;
    w.version = 255;
    w.tone = 7;
    w.delta = -12345;
    w.skew = std::numeric_limits<int64_t>::min();
    w.pinned = true;
    w.score = -2.5;
    w.title = "Weekly \xe2\x82\xac plan";
    w.body = std::string(200, 'x');
    w.blob = Bytes(130, 0xAB);
    w.expires = 0;
    w.reply_to = id_of(9);
    w.note = "";
    w.readers = {id_of(4), id_of(5)};
    w.tags = {"a", "", "\xf0\x9f\x98\x80"};
    w.marks = {0, 127, 128, uint64_t{1} << 63};
    w.names = {{1, "one"}, {1000, "thousand"}};
    w.kind = Kind::Voice;
    w.content = Reply{id_of(6), "ok"};
    w.origin = v6_addr();
    w.colour = Colour{359, 2};
    return w;
}

}  // namespace velmora_codec_props

namespace velmora::testing {

using namespace velmora_codec_props;

template <>
std::vector<uint8_t> codec_samples<uint8_t>() {
    return {0, 1, 127, 128, 255};
}
template <>
std::vector<uint16_t> codec_samples<uint16_t>() {
    return {0, 127, 128, 16383, 16384, 65535};
}
template <>
std::vector<uint32_t> codec_samples<uint32_t>() {
    return {0, 127, 128, 2097151, 2097152, 268435456, 4294967295u};
}
template <>
std::vector<uint64_t> codec_samples<uint64_t>() {
    std::vector<uint64_t> out{0};
    for (int bits = 7; bits < 64; bits += 7) {
        out.push_back((uint64_t{1} << bits) - 1);
        out.push_back(uint64_t{1} << bits);
    }
    out.push_back(std::numeric_limits<uint64_t>::max());
    return out;
}
template <>
std::vector<int64_t> codec_samples<int64_t>() {
    return {0,
            -1,
            1,
            -64,
            64,
            -65,
            65,
            std::numeric_limits<int64_t>::min(),
            std::numeric_limits<int64_t>::max()};
}
template <>
std::vector<bool> codec_samples<bool>() {
    return {false, true};
}
template <>
std::vector<double> codec_samples<double>() {
    return {0.0,
            1.0,
            -2.5,
            1e300,
            std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::denorm_min()};
}
template <>
std::vector<std::string> codec_samples<std::string>() {
    return {"",
            "a",
            std::string(127, 'q'),
            std::string(128, 'q'),
            "\xc3\xa9t\xc3\xa9",
            "\xf4\x8f\xbf\xbf",
            std::string("nul\0inside", 10)};
}
template <>
std::vector<Bytes> codec_samples<Bytes>() {
    return {{}, {0}, Bytes(300, 0xFF)};
}
template <>
std::vector<SecretBytes> codec_samples<SecretBytes>() {
    return {{}, {1, 2, 3}};
}
template <>
std::vector<Id32> codec_samples<Id32>() {
    return {Id32{}, id_of(0xFF)};
}
template <>
std::vector<Secret<32>> codec_samples<Secret<32>>() {
    std::vector<Secret<32>> out;
    out.push_back(secret_of(0));
    out.push_back(secret_of(0x77));
    return out;
}
template <>
std::vector<std::optional<Id32>> codec_samples<std::optional<Id32>>() {
    return {std::nullopt, id_of(3)};
}
template <>
std::vector<std::vector<std::string>> codec_samples<std::vector<std::string>>() {
    return {{}, {""}, {"a", "bc", std::string(130, 'z')}};
}
template <>
std::vector<std::map<std::string, uint64_t>> codec_samples<std::map<std::string, uint64_t>>() {
    return {{}, {{"", 0}}, {{"b", 1}, {"a", 300}, {"c", uint64_t{1} << 40}}};
}
using Choice = std::variant<std::monostate, uint32_t, std::string>;
template <>
std::vector<Choice> codec_samples<Choice>() {
    return {Choice{}, Choice{uint32_t{300}}, Choice{std::string("x")}};
}
using Triple = std::tuple<uint8_t, int64_t, bool>;
template <>
std::vector<Triple> codec_samples<Triple>() {
    return {Triple{0, 0, false}, Triple{255, -300, true}};
}
using Entry = std::pair<Id16, std::optional<uint16_t>>;
template <>
std::vector<Entry> codec_samples<Entry>() {
    Id16 d{};
    d.fill(4);
    return {Entry{Id16{}, std::nullopt}, Entry{d, 65535}};
}
template <>
std::vector<Kind> codec_samples<Kind>() {
    return {Kind::Text, Kind::Image, Kind::File, Kind::Voice};
}
template <>
std::vector<SocketAddr> codec_samples<SocketAddr>() {
    return {SocketAddr::v4({0, 0, 0, 0}, 0), SocketAddr::v4({192, 0, 2, 7}, 65535), v6_addr()};
}
template <>
std::vector<Seconds> codec_samples<Seconds>() {
    return {Seconds{0}, Seconds{86400}};
}
template <>
std::vector<Colour> codec_samples<Colour>() {
    return {Colour{0, 0}, Colour{65535, 255}};
}
template <>
std::vector<Member> codec_samples<Member>() {
    return {Member{}, Member{id_of(1), "Ada", Colour{120, 3}, Kind::File}};
}
template <>
std::vector<Body> codec_samples<Body>() {
    return {Body{Unit{}}, Body{std::string("hi")}, Body{Reply{id_of(2), ""}},
            Body{Seconds{uint64_t{1} << 50}}};
}
template <>
std::vector<Message> codec_samples<Message>() {
    Message full;
    full.id = id_of(8);
    full.offset = -5;
    full.body = Reply{id_of(3), "see above"};
    full.mentions = {Member{}, Member{id_of(2), "Bo", std::nullopt, Kind::Image}};
    full.reactions = {{"\xf0\x9f\x91\x8d", 3}, {"+1", 1}};
    full.seen_at = SocketAddr::v4({10, 0, 0, 1}, 9000);
    return {Message{}, full};
}
template <>
std::vector<KeyRing> codec_samples<KeyRing>() {
    std::vector<KeyRing> out;
    out.emplace_back();
    KeyRing full;
    full.epoch = 3;
    full.current = secret_of(3);
    full.previous = secret_of(2);
    full.by_epoch.emplace(1, secret_of(1));
    full.by_epoch.emplace(2, secret_of(2));
    full.seed = SecretBytes{9, 9, 9};
    out.push_back(std::move(full));
    return out;
}
template <>
std::vector<std::map<uint32_t, Secret<32>>> codec_samples<std::map<uint32_t, Secret<32>>>() {
    std::vector<std::map<uint32_t, Secret<32>>> out(2);
    out[1].emplace(7, secret_of(7));
    return out;
}
template <>
std::vector<std::vector<Message>> codec_samples<std::vector<Message>>() {
    std::vector<std::vector<Message>> out(2);
    out[1] = codec_samples<Message>();
    return out;
}
template <>
std::vector<Wide> codec_samples<Wide>() {
    return {wide_sample(false), wide_sample(true)};
}

}  // namespace velmora::testing

using PrimitiveTypes =
    ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int64_t, bool, double, std::string,
                     velmora::Bytes, velmora::SecretBytes, velmora::Id32, velmora::Secret<32>,
                     std::optional<velmora::Id32>, std::vector<std::string>,
                     std::map<std::string, uint64_t>, velmora::testing::Choice,
                     velmora::testing::Triple, velmora::testing::Entry, velmora_codec_props::Kind,
                     velmora::SocketAddr>;
INSTANTIATE_TYPED_TEST_SUITE_P(Primitives, CodecProperties, PrimitiveTypes);

using RecordTypes =
    ::testing::Types<velmora_codec_props::Seconds, velmora_codec_props::Colour,
                     velmora_codec_props::Member, velmora_codec_props::Body,
                     velmora_codec_props::Message, velmora_codec_props::KeyRing,
                     std::map<uint32_t, velmora::Secret<32>>,
                     std::vector<velmora_codec_props::Message>, velmora_codec_props::Wide>;
INSTANTIATE_TYPED_TEST_SUITE_P(Records, CodecProperties, RecordTypes);

namespace velmora_codec_props {
namespace {

// Every single-byte change of a full record's bytes either fails cleanly or decodes to a value
// that itself round-trips; under the sanitizers this also proves no read strays or over-allocates.
template <class T>
void mutate_every_byte(const velmora::Bytes& good) {
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (uint8_t x : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x7F}, uint8_t{0x80},
                          uint8_t{0xFF}}) {
            velmora::Bytes bad = good;
            bad[i] = x;
            auto got = velmora::decode<T>(bad);
            if (!got) continue;
            const velmora::Bytes once = velmora::encode(*got);
            auto again = velmora::decode_exact<T>(once);
            ASSERT_TRUE(again.has_value()) << "byte " << i << " = " << int{x};
            EXPECT_EQ(velmora::encode(*again), once) << "byte " << i << " = " << int{x};
        }
    }
}

TEST(CodecMutation, DamagedRecordsFailCleanlyOrRoundTrip) {
    mutate_every_byte<Wide>(velmora::encode(wide_sample(true)));
    auto messages = velmora::testing::codec_samples<Message>();
    mutate_every_byte<Message>(velmora::encode(messages.back()));
    auto rings = velmora::testing::codec_samples<KeyRing>();
    const auto ring = velmora::encode_secure(rings.back());
    mutate_every_byte<KeyRing>(velmora::Bytes(ring.begin(), ring.end()));
}

}  // namespace
}  // namespace velmora_codec_props
