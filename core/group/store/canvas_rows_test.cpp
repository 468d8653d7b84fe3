#include "core/group/store/canvas_rows.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"
#include "core/vault/typed.h"

namespace velmora::group::store {
namespace {

using vault::RowKind;
using vault::test::open_vault;
using vault::test::TempFolder;

struct CanvasFixture {
    TempFolder dir;
    vault::VaultHandlePtr v = open_vault(dir.path);
    std::optional<vault::VaultTxn> txn;
    Id32 group{};
    std::vector<uint32_t> channels{1, 2, 3, 4};
    CanvasFixture() {
        group.fill(3);
        auto t = vault::vault_begin(*v);
        EXPECT_TRUE(t.has_value());
        txn.emplace(std::move(*t));
    }
    void put_canvas(uint32_t channel) {
        ASSERT_TRUE(vault::vault_put_row(*txn, RowKind::Settings,
                                         canvas_row_key(*v->index_keys, group, channel), Bytes{9}));
    }
    void put_index(const Bytes& value) {
        ASSERT_TRUE(vault::vault_put_row(*txn, RowKind::Settings,
                                         canvases_row_key(*v->index_keys, group), value));
    }
    bool has(const vault::RowKey& key) {
        auto r = vault::vault_get_row(*txn, RowKind::Settings, key);
        EXPECT_TRUE(r.has_value());
        return r && r->has_value();
    }
    CanvasIndex index() {
        auto r = read_canvas_channels(*txn, group, channels);
        EXPECT_TRUE(r.has_value());
        return r.value_or(CanvasIndex{});
    }
};

TEST(CanvasRows, RowIds) {
    Id32 g{};
    g.fill(7);
    const Bytes id = canvas_row_id(g, 1);
    ASSERT_EQ(id.size(), 52u);
    EXPECT_EQ(as_text(ByteView(id.data(), 16)), "social/canvas/v1");
    EXPECT_EQ(Bytes(id.end() - 4, id.end()), (Bytes{0, 0, 0, 1}));
    const Bytes index = canvases_row_id(g);
    ASSERT_EQ(index.size(), 50u);
    EXPECT_EQ(as_text(ByteView(index.data(), 18)), "social/canvases/v1");
}

TEST(CanvasRows, DeletingCanvases) {
    CanvasFixture f;
    // No index row: only the index row's id is listed.
    auto ids = canvas_row_ids(*f.txn, f.group, f.channels);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, std::vector<Bytes>{canvases_row_id(f.group)});

    f.put_canvas(2);
    f.put_canvas(3);
    f.put_index(encode(CanvasIndex{2, 3, 2}));
    ids = canvas_row_ids(*f.txn, f.group, f.channels);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->size(), 4u);
    // A channel outside the index: its row goes, nothing else is written.
    f.put_canvas(4);
    ASSERT_TRUE(delete_canvas_row(*f.txn, f.group, 4, f.channels));
    EXPECT_FALSE(f.has(canvas_row_key(*f.v->index_keys, f.group, 4)));
    EXPECT_EQ(f.index(), (CanvasIndex{2, 3, 2}));
    // Both occurrences leave together.
    ASSERT_TRUE(delete_canvas_row(*f.txn, f.group, 2, f.channels));
    EXPECT_EQ(f.index(), (CanvasIndex{3}));
    // The last listed channel takes the index row with it.
    ASSERT_TRUE(delete_canvas_row(*f.txn, f.group, 3, f.channels));
    EXPECT_FALSE(f.has(canvas_row_key(*f.v->index_keys, f.group, 3)));
    EXPECT_FALSE(f.has(canvases_row_key(*f.v->index_keys, f.group)));
}

// A damaged index is rebuilt from the canvas rows, so a handoff still moves every canvas.
TEST(CanvasRows, DamagedIndexIsRebuilt) {
    CanvasFixture f;
    f.put_canvas(1);
    f.put_canvas(4);
    f.put_index(Bytes{5, 1});  // five entries promised, one given
    auto ids = canvas_row_ids(*f.txn, f.group, f.channels);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<Bytes>{canvas_row_id(f.group, 1), canvas_row_id(f.group, 4),
                                        canvases_row_id(f.group)}));
    auto stored = vault::vault_get_record<CanvasIndex>(*f.txn, RowKind::Settings,
                                                       canvases_row_key(*f.v->index_keys, f.group));
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ(**stored, (CanvasIndex{1, 4}));
    // Without any canvas row the damaged index row is removed.
    f.put_index(Bytes{5, 1});
    ASSERT_TRUE(delete_canvas_row(*f.txn, f.group, 1, f.channels));
    ASSERT_TRUE(delete_canvas_row(*f.txn, f.group, 4, f.channels));
    f.put_index(Bytes{0xff});
    EXPECT_TRUE(f.index().empty());
    EXPECT_FALSE(f.has(canvases_row_key(*f.v->index_keys, f.group)));
}

}  // namespace
}  // namespace velmora::group::store
