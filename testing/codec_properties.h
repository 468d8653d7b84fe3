// Properties every type of the compact encoding must have, run over sample values.
//
// To register record types from a module's test file:
//     template <> std::vector<MyRecord> velmora::testing::codec_samples<MyRecord>() {
//         std::vector<MyRecord> out;
//         out.push_back(...);   // values with a non-empty encoding, covering each field's shapes
//         return out;
//     }
//     using MyTypes = ::testing::Types<MyRecord, MyOtherRecord>;
//     INSTANTIATE_TYPED_TEST_SUITE_P(MyModule, CodecProperties, MyTypes);
// (at global scope, after the codec_samples specialisations; the prefix must be unique in the
// test program).
//
// Checked for each sample: decode_exact(encode(v)) == v and every writer path (growable,
// secure, sized-then-written) gives the same bytes; the size writer's count is the written length;
// a fixed buffer of exactly that size takes the value and one byte less answers OutOfRoom; every
// proper prefix fails with InputEnded; one trailing byte is ignored by decode and refused by
// decode_exact.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/codec.h"

namespace velmora::testing {

// Sample values of T; each registering test file specialises it. Every sample must encode to at
// least one byte (a value that encodes to nothing has no proper prefix to cut).
template <class T>
std::vector<T> codec_samples();

}  // namespace velmora::testing

template <class T>
class CodecProperties : public ::testing::Test {
  protected:
    static std::vector<T> samples() {
        auto out = velmora::testing::codec_samples<T>();
        EXPECT_FALSE(out.empty()) << "register at least one sample";
        return out;
    }
    static velmora::Bytes bytes_of(const T& v) {
        auto b = velmora::try_encode(v);
        EXPECT_TRUE(b.has_value()) << "sample refused by its writer";
        return b ? *b : velmora::Bytes{};
    }
};

TYPED_TEST_SUITE_P(CodecProperties);

TYPED_TEST_P(CodecProperties, RoundTrip) {
    for (const TypeParam& v : this->samples()) {
        const auto b = this->bytes_of(v);
        SCOPED_TRACE(velmora::to_hex(b));
        ASSERT_FALSE(b.empty()) << "a sample must encode to at least one byte";
        auto back = velmora::decode_exact<TypeParam>(b);
        ASSERT_TRUE(back.has_value()) << velmora::to_text(back.error());
        EXPECT_TRUE(*back == v);
        auto secure = velmora::try_encode_secure(v);
        ASSERT_TRUE(secure.has_value());
        EXPECT_EQ(velmora::Bytes(secure->begin(), secure->end()), b);
        if constexpr (!velmora::codec_may_refuse<TypeParam>) {
            EXPECT_EQ(velmora::encode(v), b);
            const auto s = velmora::encode_secure(v);
            EXPECT_EQ(velmora::Bytes(s.begin(), s.end()), b);
        }
    }
}

TYPED_TEST_P(CodecProperties, SizeIsWrittenLength) {
    for (const TypeParam& v : this->samples()) {
        const auto b = this->bytes_of(v);
        auto n = velmora::try_encoded_size(v);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(*n, b.size()) << velmora::to_hex(b);
    }
}

TYPED_TEST_P(CodecProperties, ExactFixedBufferFitsOneLessDoesNot) {
    for (const TypeParam& v : this->samples()) {
        const auto b = this->bytes_of(v);
        SCOPED_TRACE(velmora::to_hex(b));
        velmora::Bytes buf(b.size() + 4, 0xEE);
        auto used = velmora::encode_into(velmora::MutByteView(buf.data(), b.size()), v);
        ASSERT_TRUE(used.has_value());
        EXPECT_EQ(*used, b.size());
        EXPECT_EQ(velmora::Bytes(buf.begin(), buf.begin() + b.size()), b);
        EXPECT_EQ(buf[b.size()], 0xEE) << "wrote past the end of its buffer";
        if (b.empty()) continue;
        auto tight = velmora::encode_into(velmora::MutByteView(buf.data(), b.size() - 1), v);
        ASSERT_FALSE(tight.has_value());
        EXPECT_EQ(tight.error(), velmora::CodecError::OutOfRoom);
    }
}

TYPED_TEST_P(CodecProperties, EveryProperPrefixEndsEarly) {
    for (const TypeParam& v : this->samples()) {
        const auto b = this->bytes_of(v);
        for (std::size_t len = 0; len < b.size(); ++len) {
            auto r = velmora::decode<TypeParam>(velmora::ByteView(b.data(), len));
            ASSERT_FALSE(r.has_value()) << "prefix of " << len << " of " << velmora::to_hex(b);
            EXPECT_EQ(r.error(), velmora::CodecError::InputEnded)
                << "prefix of " << len << " of " << velmora::to_hex(b);
        }
    }
}

TYPED_TEST_P(CodecProperties, TrailingByteIgnoredByDecodeRefusedByExact) {
    for (const TypeParam& v : this->samples()) {
        auto b = this->bytes_of(v);
        SCOPED_TRACE(velmora::to_hex(b));
        const std::size_t n = b.size();
        b.push_back(0x00);
        auto prefix = velmora::decode_prefix<TypeParam>(b);
        ASSERT_TRUE(prefix.has_value());
        EXPECT_EQ(prefix->consumed, n);
        EXPECT_TRUE(prefix->value == v);
        auto plain = velmora::decode<TypeParam>(b);
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(*plain == v);
        EXPECT_FALSE(velmora::decode_exact<TypeParam>(b).has_value());
    }
}

REGISTER_TYPED_TEST_SUITE_P(CodecProperties, RoundTrip, SizeIsWrittenLength,
                            ExactFixedBufferFitsOneLessDoesNot, EveryProperPrefixEndsEarly,
                            TrailingByteIgnoredByDecodeRefusedByExact);
