#include "core/group/store/replay.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::group::store {
namespace {

Id32 id_of(uint8_t b) {
    Id32 id{};
    id.fill(b);
    return id;
}

// Records every call; each step can be told to fail.
struct FakeMls : ReplayServices {
    StoredCommitHead head;
    std::string fail_at;
    std::vector<std::string> calls;
    bool step(const char* name) {
        calls.push_back(name);
        return fail_at != name;
    }
    std::expected<StoredCommitHead, Refused> parse(ByteView) override {
        if (!step("parse")) return std::unexpected(Refused{GroupRefusal::Malformed, 0});
        return head;
    }
    std::expected<ByteArray<32>, Refused> sender_extension(uint32_t) override {
        if (!step("extension")) return std::unexpected(Refused{GroupRefusal::Unbound, 0});
        return ByteArray<32>{};
    }
    std::expected<void, Refused> collect_bindings() override {
        if (!step("bindings")) return std::unexpected(Refused{GroupRefusal::Unbound, 2});
        return {};
    }
    bool observe() override { return step("observe"); }
    bool stage() override { return step("stage"); }
    std::expected<void, Refused> reduce() override {
        if (!step("reduce")) return std::unexpected(Refused{GroupRefusal::PathLeafSwap, 0});
        return {};
    }
    std::expected<void, Refused> apply(StoredStateRow& s) override {
        if (!step("apply")) return std::unexpected(Refused{GroupRefusal::Owner, 0});
        s.state.name = "next";
        return {};
    }
    ByteArray<32> commit_id() override {
        step("commit_id");
        return ByteArray<32>{7};
    }
    CommitterPosition committer(uint32_t leaf) override {
        step("committer");
        return {leaf + 10, 3};
    }
    bool merge() override { return step("merge"); }
};

struct ReplayCase {
    Id32 group = id_of(4);
    ReplayView view{5, {GhostKey{1}, std::nullopt, GhostKey{3}}};
    StoredStateRow state;
    FakeMls mls;
    ReplayCase() {
        state.state = genesis_state(GhostKey{}, "g", GroupMode::Private);
        mls.head = StoredCommitHead{to_bytes(group.view()), 5, 2};
    }
    std::expected<ReplayResult, Refused> run() {
        return apply_stored_commit(group, view, mls, state, Bytes{1});
    }
};

TEST(StoredCommitReplay, ChecksBeforeStaging) {
    struct Case {
        const char* what;
        void (*change)(ReplayCase&);
        GroupRefusal refusal;
        const char* text;
    };
    const Case cases[] = {
        {"another group", [](ReplayCase& s) { s.mls.head.group_id = to_bytes(id_of(5).view()); },
         GroupRefusal::InvalidBranch, "invalid public branch evidence"},
        {"a short group id", [](ReplayCase& s) { s.mls.head.group_id.pop_back(); },
         GroupRefusal::InvalidBranch, "invalid public branch evidence"},
        {"epoch E - 1", [](ReplayCase& s) { s.mls.head.epoch = 4; }, GroupRefusal::InvalidBranch,
         "invalid public branch evidence"},
        {"epoch E + 1", [](ReplayCase& s) { s.mls.head.epoch = 6; }, GroupRefusal::InvalidBranch,
         "invalid public branch evidence"},
        {"an empty sender leaf", [](ReplayCase& s) { s.mls.head.sender_leaf = 1; },
         GroupRefusal::NotMember, "author is not a member"},
        {"a sender past the table", [](ReplayCase& s) { s.mls.head.sender_leaf = 9; },
         GroupRefusal::NotMember, "author is not a member"},
    };
    for (const auto& c : cases) {
        ReplayCase s;
        c.change(s);
        const StoredStateRow before = s.state;
        auto r = s.run();
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().refusal, c.refusal) << c.what;
        EXPECT_EQ(r.error().detail, 0u) << c.what;
        EXPECT_EQ(group_refusal_text(r.error()), c.text) << c.what;
        EXPECT_EQ(s.mls.calls, std::vector<std::string>{"parse"}) << c.what;
        EXPECT_EQ(s.state, before) << c.what;
    }
}

TEST(StoredCommitReplay, StepsInOrderAndTheirRefusals) {
    const std::vector<std::string> all{"parse",  "extension", "bindings",  "observe",   "stage",
                                       "reduce", "apply",     "commit_id", "committer", "merge"};
    ReplayCase ok;
    auto r = ok.run();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(ok.mls.calls, all);
    EXPECT_EQ(r->epoch, 6u);
    EXPECT_EQ(r->commit_id, ByteArray<32>{7});
    EXPECT_EQ(r->commit_id_again, r->commit_id);
    EXPECT_EQ(r->committer.position, 12u);
    EXPECT_EQ(r->committer.detail, 3u);
    EXPECT_EQ(ok.state.state.name, "next");

    struct Case {
        const char* step;
        Refused refused;
    };
    const Case cases[] = {
        {"parse", {GroupRefusal::Malformed, 0}},     {"extension", {GroupRefusal::Unbound, 0}},
        {"bindings", {GroupRefusal::Unbound, 2}},    {"observe", {GroupRefusal::Malformed, 0}},
        {"stage", {GroupRefusal::InvalidBranch, 0}}, {"reduce", {GroupRefusal::PathLeafSwap, 0}},
        {"apply", {GroupRefusal::Owner, 0}},         {"merge", {GroupRefusal::InvalidBranch, 0}},
    };
    for (const auto& c : cases) {
        ReplayCase s;
        s.mls.fail_at = c.step;
        auto f = s.run();
        ASSERT_FALSE(f.has_value()) << c.step;
        EXPECT_EQ(f.error(), c.refused) << c.step;
        EXPECT_EQ(s.mls.calls.back(), c.step);
        EXPECT_EQ(s.state.state.name, "g") << c.step;
    }
    // An epoch that cannot be raised is refused before staging.
    ReplayCase last;
    last.view.epoch = UINT64_MAX;
    last.mls.head.epoch = UINT64_MAX;
    auto f = last.run();
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().refusal, GroupRefusal::InvalidBranch);
    EXPECT_EQ(last.mls.calls, std::vector<std::string>{"parse"});
}

}  // namespace
}  // namespace velmora::group::store
