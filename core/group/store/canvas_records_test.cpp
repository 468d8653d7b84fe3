#include "core/group/store/canvas_records.h"

#include <gtest/gtest.h>

namespace velmora::group::store {
namespace {

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

TEST(CanvasRecords, GoldenBytes) {
    const CanvasCharRef at{id_of(9), 2, 4};
    Bytes insert{0, 0};
    append(insert, id_of(9).view());
    append(insert, Bytes{2, 4, 1, 'x'});
    EXPECT_EQ(encode(CanvasOp{CanvasInsert{std::nullopt, at, "x"}}), insert);

    Bytes del{1};
    append(del, id_of(7).view());
    append(del, Bytes{1, 5, 3});
    EXPECT_EQ(encode(CanvasOp{CanvasDelete{{id_of(7), 1, 5}, 3}}), del);

    EXPECT_EQ(encode(CanvasMessage{7, CanvasWant{}}), (Bytes{0x07, 0x01}));
    EXPECT_EQ(encode(CanvasMessage{300, CanvasReset{}}), (Bytes{0xac, 0x02, 0x03}));
    EXPECT_FALSE(decode<CanvasOp>(Bytes{3}).has_value());
    EXPECT_FALSE(decode<CanvasMessage>(Bytes{7, 4}).has_value());
}

TEST(CanvasRecords, BodiesAndTheirBounds) {
    // A message and its extension block after it.
    Bytes body = encode(CanvasMessage{1, CanvasEdits{{CanvasDelete{{}, 1}}}});
    const std::size_t record = body.size();
    body.push_back(0x55);
    auto m = read_canvas_message(body);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->second.size(), body.size() - record);
    Bytes big = encode(CanvasMessage{1, CanvasWant{}});
    big.resize(49'152, 0);
    EXPECT_TRUE(read_canvas_message(big).has_value());
    big.push_back(0);
    EXPECT_FALSE(read_canvas_message(big).has_value());
    // A count larger than the input holds.
    EXPECT_FALSE(read_canvas_message(Bytes{1, 0, 0xff, 0x7f}).has_value());

    TwoIdBody two{id_of(1), TwoIdAction::A8, id_of(2)};
    Bytes tb = encode(two);
    ASSERT_EQ(tb.size(), 65u);
    auto ok = read_two_id_body(tb);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->first, two);
    tb[32] = 9;
    EXPECT_FALSE(read_two_id_body(tb).has_value());
    tb[32] = 0;
    tb.resize(81, 0);
    EXPECT_TRUE(read_two_id_body(tb).has_value());
    tb.push_back(0);
    EXPECT_FALSE(read_two_id_body(tb).has_value());
}

}  // namespace
}  // namespace velmora::group::store
