#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/secret.h"

namespace {

// One byte whose blocks are handed back through a checking allocator below.
struct Probe {
    uint8_t b;
};

struct FreedBlocks {
    int count = 0;
    int dirty = 0;
};
FreedBlocks freed;

}  // namespace

// The secure allocator hands its blocks back through std::allocator; for this type every freed
// block is inspected first, so the test sees the wipe itself rather than trusting it.
template <>
struct std::allocator<Probe> {
    using value_type = Probe;
    allocator() noexcept = default;
    template <class U>
    allocator(const allocator<U>&) noexcept {}
    Probe* allocate(std::size_t n) { return static_cast<Probe*>(::operator new(n)); }
    void deallocate(Probe* p, std::size_t n) noexcept {
        ++freed.count;
        for (std::size_t i = 0; i < n; ++i)
            if (p[i].b != 0) ++freed.dirty;
        ::operator delete(p);
    }
};

namespace velmora {
namespace {

TEST(SecureAllocator, EveryFreedBlockIsZeroAfterGrowthAndShrink) {
    freed = {};
    {
        std::vector<Probe, SecureAllocator<Probe>> v;
        for (int i = 0; i < 1000; ++i) v.push_back(Probe{static_cast<uint8_t>(i | 1)});  // grows
        v.resize(10);                                                                    // shrink
        v.shrink_to_fit();  // the old, mostly unused block is freed
        v.push_back(Probe{0xff});
    }
    EXPECT_GT(freed.count, 5);
    EXPECT_EQ(freed.dirty, 0);
}

TEST(SecretString, HoldsTextMovesAndComparesByContent) {
    SecretString a("abandon ability");
    SecretString b = a.clone();
    EXPECT_EQ(a, b);
    SecretString c = std::move(b);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret holds nothing
    EXPECT_EQ(c.view(), "abandon ability");
    c.append(" x");
    EXPECT_FALSE(a == c);
}

TEST(SharedKey32, EarlierReleaseLeavesKeyIntact) {
    Secret<32> k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i + 1);
    SharedKey32 first(std::move(k));
    const uint8_t* raw = first.view().data();
    {
        SharedKey32 second = first;
        EXPECT_EQ(first.use_count(), 2);
    }
    EXPECT_EQ(first.view()[31], 32);  // the other holder's release left the key alone
    EXPECT_EQ(raw, first.view().data());
    EXPECT_TRUE(SharedKey32().view().empty());
}

TEST(TempFile, ReleaseDeletesUnlessKept) {
    auto dir =
        std::filesystem::temp_directory_path() / ("velmora-tempfile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        bool keep;
        bool remove_first;
        bool survives;
    };
    for (auto c : {Case{"plain", false, false, false}, Case{"kept", true, false, true},
                   Case{"already gone", false, true, false}}) {
        auto path = dir / c.name;
        {
            auto f = TempFile::create(path);
            ASSERT_TRUE(f) << c.name;
            EXPECT_FALSE(TempFile::create(path)) << c.name << ": never opens an existing file";
            if (c.keep) f->keep();
            if (c.remove_first) std::filesystem::remove(path);
            auto moved = std::move(*f);  // only the last owner releases
            EXPECT_EQ(std::filesystem::exists(path), !c.remove_first) << c.name;
        }
        EXPECT_EQ(std::filesystem::exists(path), c.survives) << c.name;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora
