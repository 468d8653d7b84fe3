// Every declared record, union and enumeration of this folder and of the test stand-ins goes
// through the same checks: round trips through both writers and both readers, the array form, a
// wrong JSON type in each field, and the empty object.
#include <gtest/gtest.h>

#include "core/api/json/test_support.h"
#include "core/api/json/unions.h"
#include "core/api/json/value.h"

namespace velmora::api::json {
namespace {

using testing::from_text;
using testing::from_value;

Id32 id_of(uint8_t fill) {
    Id32 id;
    id.fill(fill);
    return id;
}

struct Everything {
    std::string text;
    bool flag = false;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    Id32 id;
    Id16 id16;
    Id8 id8;
    Bytes bytes;
    std::array<uint8_t, 8> call{};
    std::vector<std::string> list;
    std::map<std::string, uint32_t> map;
    wire::ConvRef conv;
    std::optional<std::string> maybe;
    Omitted<uint32_t> left_out;
    Defaulted<bool, true> on;
    PortShareScope scope;
    std::vector<Media> media;
    VEL_API_RECORD(Everything, (text, "text"), (flag, "flag"), (u8, "u8"), (u16, "u16"),
                   (u32, "u32"), (u64, "u64"), (i32, "i32"), (i64, "i64"), (f32, "f32"),
                   (f64, "f64"), (id, "id"), (id16, "id16"), (id8, "id8"), (bytes, "bytes"),
                   (call, "call"), (list, "list"), (map, "map"), (conv, "conv"), (maybe, "maybe"),
                   (left_out, "leftOut"), (on, "on"), (scope, "scope"), (media, "media"));
    friend bool operator==(const Everything&, const Everything&) = default;
};

Everything sample() {
    Everything e;
    e.text = "t\"\n\xc3\xa9";
    e.flag = true;
    e.u8 = 255;
    e.u16 = 65535;
    e.u32 = 4294967295u;
    e.u64 = UINT64_MAX;
    e.i32 = INT32_MIN;
    e.i64 = INT64_MIN;
    e.f32 = 0.1f;
    e.f64 = -2.5e-300;
    e.id = id_of(7);
    e.id16.fill(0);
    e.id8.fill(9);
    e.bytes = {0, 1, 255};
    e.call = {1, 2, 3, 4, 5, 6, 7, 8};
    e.list = {"a", ""};
    e.map = {{"x", 1}, {"a", 2}};
    e.conv = wire::ConvChannel{id_of(3), 4};
    e.left_out = 5;
    e.on = false;
    e.scope = ScopeGroup{id_of(4)};
    e.media = {MediaImage{1, 2}, MediaFile{}};
    return e;
}

template <class T>
void round_trips(const T& v) {
    std::string text = write_text(v);
    std::string value_text = dump(to_value(v));
    EXPECT_EQ(from_text<T>(text), v) << text;
    EXPECT_EQ(from_value<T>(text), v) << text;
    EXPECT_EQ(from_text<T>(value_text), v) << value_text;
    EXPECT_EQ(from_value<T>(value_text), v) << value_text;
    // The two writers give the same value.
    auto a = parse_value(text, Limits{});
    auto b = parse_value(value_text, Limits{});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value, b->value);
}

TEST(ApiJsonDeclared, RoundTrips) {
    round_trips(sample());
    round_trips(Everything{});
    round_trips(CanvasEdit(CanvasDelete{{id_of(1), 2, 3}, {id_of(4), 5, 6}}));
    round_trips(CanvasEdit(CanvasInsert{{}, "x"}));
    round_trips(InviteKind(InviteLink{3, {}}));
    round_trips(InviteKind(InviteSpokenCode{}));
    round_trips(InviteKind(InviteToContact{id_of(2)}));
    round_trips(CardAudienceView(AudienceChosen{{id_of(1)}, {}}));
    round_trips(CardAudienceView(AudienceNobody{}));
    round_trips(PortShareScope(ScopeDm{id_of(5)}));
    for (const Media& m : {Media(MediaImage{1, 2}), Media(MediaAudio{3}),
                           Media(MediaVideo{4, 5, 6}), Media(MediaFile{})})
        round_trips(m);
}

TEST(ApiJsonDeclared, ArrayFormInDeclarationOrder) {
    Everything e = sample();
    Json v = to_value(e);
    Json array = Json::array();
    std::apply([&](const auto&... f) { (array.push_back(v[std::string(f.name)]), ...); },
               Everything::api_fields());
    EXPECT_EQ(from_value<Everything>(dump(array)), e);
    EXPECT_EQ(from_text<Everything>(dump(array)), e);
    // Cut before `on` (defaulted): the first field after it without an element is reported.
    Json shorter = array;
    for (int i = 0; i < 3; ++i) shorter.erase(shorter.size() - 1);
    EXPECT_EQ(testing::value_error<Everything>(dump(shorter)),
              "invalid length 20, expected struct Everything with 23 elements");
}

TEST(ApiJsonDeclared, EachFieldRefusesAWrongType) {
    Json v = to_value(sample());
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    Json bad = v;
                    // A map is wrong for every field kind here except the string map; a
                    // sequence for that one.
                    bad[std::string(f.name)] = f.name == "map" ? Json::array() : Json::object();
                    auto text = dump(bad);
                    auto r = from_value<Everything>(text);
                    ASSERT_FALSE(r) << f.name;
                    EXPECT_TRUE(r.error().text.rfind("invalid type: ", 0) == 0 ||
                                r.error().text.rfind("invalid value: map", 0) == 0 ||
                                r.error().text.rfind("missing field", 0) == 0)
                        << f.name << ": " << r.error().text;
                    EXPECT_FALSE(from_text<Everything>(text)) << f.name;
                }(),
                ...);
        },
        Everything::api_fields());
}

TEST(ApiJsonDeclared, EmptyObjectNamesTheFirstRequiredField) {
    EXPECT_EQ(testing::value_error<Everything>("{}"), "missing field `text`");
    EXPECT_EQ(testing::text_error<Everything>("{}"), "missing field `text`");
    EXPECT_EQ(testing::value_error<CanvasCharRef>("{}"), "missing field `author`");
    EXPECT_EQ(testing::value_error<MediaImage>("{}"), "missing field `w`");
}

}  // namespace
}  // namespace velmora::api::json
