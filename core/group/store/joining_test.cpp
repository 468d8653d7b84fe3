#include "core/group/store/joining.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::group::store {
namespace {

struct FakeJoin : JoinServices {
    std::vector<std::string> calls;
    std::string fail_at;
    std::expected<void, Refused> join_mls(ByteView) override {
        calls.push_back("join");
        if (fail_at == "join") return std::unexpected(Refused{GroupRefusal::Unsupported, 1});
        return {};
    }
    std::expected<Bytes, Refused> process_welcome(ByteView welcome, const ByteArray<32>&) override {
        calls.push_back("process");
        if (fail_at == "process") return std::unexpected(Refused{GroupRefusal::Malformed, 0});
        return Bytes{welcome.front()};
    }
    std::expected<ByteArray<32>, Refused> commit_id() override {
        calls.push_back("commit_id");
        if (fail_at == "commit_id") return std::unexpected(Refused{GroupRefusal::Malformed, 5});
        return ByteArray<32>{9};
    }
};

bool all_zero(const SecretBytes& b) {
    const uint8_t* p = b.data();
    for (std::size_t i = 0; i < b.capacity(); ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(JoinFromWelcome, BoundsChecksAndWiping) {
    struct Case {
        const char* what;
        std::size_t size;
        std::size_t first_len;
        std::size_t second_len;
        std::string fail_at;
        std::optional<GroupRefusal> refusal;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> all{"join", "process", "commit_id"};
    const Case cases[] = {
        {"at the bound", 524'288, 32, 32, "", std::nullopt, all},
        {"one byte over", 524'289, 32, 32, "", GroupRefusal::TooLong, {}},
        {"a 31-byte first id", 10, 31, 32, "", GroupRefusal::InvalidBranch, {}},
        {"a 33-byte second id", 10, 32, 33, "", GroupRefusal::InvalidBranch, {"join"}},
        {"the MLS join refuses", 10, 32, 32, "join", GroupRefusal::Unsupported, {"join"}},
        {"processing fails", 10, 32, 32, "process", GroupRefusal::Malformed, {"join", "process"}},
        {"no commit id", 10, 32, 32, "commit_id", GroupRefusal::Malformed, all},
    };
    for (const auto& c : cases) {
        FakeJoin mls;
        mls.fail_at = c.fail_at;
        SecretBytes welcome;
        welcome.reserve(c.size + 100);
        welcome.assign(c.size, 0xab);
        const JoinRecordIds ids{Bytes(c.first_len, 1), Bytes(c.second_len, 2)};
        auto r = join_from_welcome(ids, mls, ByteArray<32>{}, welcome);
        EXPECT_EQ(mls.calls, c.calls) << c.what;
        if (c.refusal) {
            ASSERT_FALSE(r.has_value()) << c.what;
            EXPECT_EQ(r.error().refusal, *c.refusal) << c.what;
        } else {
            ASSERT_TRUE(r.has_value()) << c.what;
            EXPECT_EQ(r->second_id, Bytes(32, 2));
            EXPECT_EQ(r->processed, Bytes{0xab});
            EXPECT_EQ(r->commit_id, ByteArray<32>{9});
            EXPECT_FALSE(r->flag);
        }
        EXPECT_TRUE(welcome.empty()) << c.what;
        EXPECT_GE(welcome.capacity(), c.size + 100) << c.what;
        EXPECT_TRUE(all_zero(welcome)) << c.what;
    }
}

TEST(JoinTargetMatches, Rosters) {
    const ByteArray<32> a{1}, b{2}, c{3};
    const JoinTarget target{{a}, b, c};
    const auto roster_of = [](std::size_t n, ByteArray<32> key, bool counts) {
        std::vector<JoinRosterEntry> r(n);
        r.back() = JoinRosterEntry{key, {}, counts};
        return r;
    };
    struct Case {
        const char* what;
        std::vector<JoinRosterEntry> roster;
        bool any_key;
        bool matches;
    };
    const Case cases[] = {
        {"empty", {}, true, false},
        {"1,000 entries with the target", roster_of(1000, a, true), true, true},
        {"1,001 entries with the target", roster_of(1001, a, true), true, false},
        {"the match lacks the flag", roster_of(3, a, false), true, false},
        {"key list mode ignores the two keys", roster_of(1, b, true), true, false},
        {"two-key mode, the second key", roster_of(1, c, true), false, true},
        {"two-key mode ignores the key list", roster_of(1, a, true), false, false},
    };
    for (const auto& t : cases) {
        auto r = join_target_matches(target, t.roster, t.any_key);
        EXPECT_EQ(r.has_value(), t.matches) << t.what;
        if (!r) {
            EXPECT_EQ(r.error().refusal, GroupRefusal::WrongTarget) << t.what;
        }
    }
}

}  // namespace
}  // namespace velmora::group::store
