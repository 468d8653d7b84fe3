#include "platform/crypto/argon2.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

using velmora::testing::hex;

struct Kat {
    Argon2Params params;
    Bytes password, salt, secret, ad, tag;
};

// "01 02 ff " -> bytes.
Bytes spaced_hex(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\r') compact += c;
    }
    return hex(compact);
}

// The reference known-answer text: a header naming the variant and version, a parameter line,
// the inputs as "Name[len]: hex bytes", the block dumps of every pass, and the final "Tag:" line.
Kat parse_reference_kat(const std::string& text) {
    Kat kat;
    std::istringstream in(text);
    std::string line;
    bool header = false;
    auto after = [&](std::string_view prefix) {
        return std::string_view(line).substr(line.find(':', prefix.size() - 1) + 1);
    };
    while (std::getline(in, line)) {
        if (line.starts_with("Argon2id version number 19")) {
            header = true;
        } else if (line.starts_with("Memory:")) {
            unsigned m = 0, t = 0, p = 0, len = 0;
            EXPECT_EQ(std::sscanf(line.c_str(),
                                  "Memory: %u KiB, Iterations: %u, Parallelism: %u lanes, Tag "
                                  "length: %u bytes",
                                  &m, &t, &p, &len),
                      4);
            kat.params = Argon2Params{m, t, p, len};
        } else if (line.starts_with("Password[")) {
            kat.password = spaced_hex(after("Password["));
        } else if (line.starts_with("Salt[")) {
            kat.salt = spaced_hex(after("Salt["));
        } else if (line.starts_with("Secret[")) {
            kat.secret = spaced_hex(after("Secret["));
        } else if (line.starts_with("Associated data[")) {
            kat.ad = spaced_hex(after("Associated data["));
        } else if (line.starts_with("Tag:")) {
            kat.tag = spaced_hex(after("Tag:"));
        }
    }
    EXPECT_TRUE(header);
    return kat;
}

TEST(Argon2, ReferenceKnownAnswerText) {
    Kat kat = parse_reference_kat(velmora::testing::read_text("argon2/argon2id"));
    ASSERT_EQ(kat.params.memory_kib, 32u);
    ASSERT_EQ(kat.params.passes, 3u);
    ASSERT_EQ(kat.params.lanes, 4u);
    ASSERT_EQ(kat.tag.size(), 32u);
    ASSERT_EQ(kat.secret.size(), 8u);
    ASSERT_EQ(kat.ad.size(), 12u);
    auto got = argon2id(kat.password, kat.salt, kat.params, kat.secret, kat.ad);
    ASSERT_TRUE(got);
    EXPECT_EQ(to_hex(view(*got)), to_hex(kat.tag));
}

// Both groups of the JSON file; entries of the other Argon2 variants are skipped by type.
TEST(Argon2, KnownAnswerFile) {
    auto doc = velmora::testing::read_json("argon2/argon2-kat.json");
    int run = 0;
    int other_variants = 0;
    for (const char* group : {"rfc9106", "reference_test_c"}) {
        for (const auto& c : doc[group]) {
            if (c["type"] != "Argon2id") {
                ++other_variants;
                continue;
            }
            ++run;
            SCOPED_TRACE(c["tag"].get<std::string>());
            ASSERT_EQ(c["version"].get<int>(), 0x13);
            Argon2Params p{c["memory_kib"].get<uint32_t>(), c["iterations"].get<uint32_t>(),
                           c["parallelism"].get<uint32_t>(), c["tag_length"].get<uint32_t>()};
            auto got = argon2id(
                hex(c["password"].get<std::string>()), hex(c["salt"].get<std::string>()), p,
                hex(c["secret"].get<std::string>()), hex(c["associated_data"].get<std::string>()));
            ASSERT_TRUE(got);
            EXPECT_EQ(to_hex(view(*got)), c["tag"].get<std::string>());
        }
    }
    EXPECT_EQ(run, 9);
    EXPECT_EQ(other_variants, 2);
}

TEST(Argon2, LanesChangeTheResult) {
    Argon2Params one{64, 1, 1, 32};
    Argon2Params four{64, 1, 4, 32};
    auto a = argon2id(as_bytes("pw"), as_bytes("saltsalt"), one);
    auto b = argon2id(as_bytes("pw"), as_bytes("saltsalt"), four);
    ASSERT_TRUE(a && b);
    EXPECT_NE(to_hex(view(*a)), to_hex(view(*b)));
    EXPECT_EQ(to_hex(view(*a)), to_hex(view(*argon2id(as_bytes("pw"), as_bytes("saltsalt"), one))));
}

TEST(Argon2, RefusedParameters) {
    struct Case {
        const char* what;
        Argon2Params p;
        std::size_t salt_len;
        PrimitiveError error;
    } cases[] = {
        {"salt below 8 bytes", {64, 1, 1, 32}, 7, PrimitiveError::BadLength},
        {"output below 4 bytes", {64, 1, 1, 3}, 16, PrimitiveError::BadLength},
        {"no passes", {64, 0, 1, 32}, 16, PrimitiveError::Internal},
        {"no lanes", {64, 1, 0, 32}, 16, PrimitiveError::Internal},
        {"less than 8 KiB per lane", {31, 1, 4, 32}, 16, PrimitiveError::Internal},
    };
    for (const auto& c : cases) {
        Bytes salt(c.salt_len, 1);
        auto got = argon2id(as_bytes("pw"), salt, c.p);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
}

}  // namespace
}  // namespace velmora::crypto
