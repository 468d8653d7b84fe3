#include "core/vault/ui_rows/ui_rows.h"

#include <gtest/gtest.h>

#include "core/vault/test_support.h"
#include "core/vault/typed.h"

namespace velmora::vault::test {
namespace {

class UiRowsTest : public ::testing::Test {
  protected:
    void put(std::string_view name, const Bytes& value) {
        auto t = vault_begin(*v);
        ASSERT_TRUE(vault_put_row(*t, RowKind::Settings, ui_row_key(*v, name), value));
        ASSERT_TRUE(vault_commit(std::move(*t)));
    }
    model::SettingsDto load() {
        auto s = load_ui_setting_rows(*v);
        EXPECT_TRUE(s.has_value());
        return s ? *s : model::SettingsDto{};
    }
    TempFolder folder;
    VaultHandlePtr v = open_vault(folder.path);
};

TEST_F(UiRowsTest, NewVaultLoadsTheDefaults) {
    const auto s = load();
    EXPECT_EQ(s.theme, "system");
    EXPECT_EQ(s.dm_permission, model::DmPermission::GroupOnly);
    EXPECT_EQ(s.notification_preview, model::NotificationPreview::Names);
    EXPECT_EQ(s.auto_download_max_bytes, 8'388'608u);
    EXPECT_TRUE(s.notifications && s.lan && s.power_history);
    EXPECT_TRUE(s.presence && s.typing_indicators && s.read_receipts && s.sync_custom_avatars &&
                s.sync_group_icons);
    EXPECT_FALSE(s.never_relay_me || s.hide_address || s.sender_link_previews || s.relay_video ||
                 s.bluetooth || s.transcribe);
    EXPECT_TRUE(s.muted_conversations.empty() && s.mentions_only_groups.empty() &&
                s.ui_prefs.empty());
}

TEST_F(UiRowsTest, RowsReadOnlyWithTheBaseRecord) {
    put("ui/lan/v1", Bytes{0});
    put("ui/signals/v1", Bytes{0, 1, 1, 1, 1});
    auto s = load();
    EXPECT_TRUE(s.lan);  // not read without "ui/settings/v1"
    EXPECT_FALSE(s.presence);
    // With the base record (retired bool 1 reads as 0) the switches are read.
    UiBaseRecord base;
    base.theme = "dark";
    base.retired = true;
    put("ui/settings/v1", encode(base));
    s = load();
    EXPECT_FALSE(s.lan);
    EXPECT_EQ(s.theme, "dark");
    // Six signal bytes load; four fail; a bool byte of 2 fails.
    put("ui/signals/v1", Bytes{1, 1, 1, 1, 0, 9});
    EXPECT_FALSE(load().sync_group_icons);
    std::vector<std::string> damaged;
    for (const Bytes& bad : {Bytes{1, 1, 1, 1}, Bytes{1, 2, 1, 1, 1}}) {
        put("ui/signals/v1", bad);
        damaged.clear();
        ASSERT_TRUE(load_ui_setting_rows(*v, &damaged));
        EXPECT_EQ(damaged, std::vector<std::string>{"ui/signals/v1"});
    }
}

TEST_F(UiRowsTest, DamagedRowTakesItsDefaultOnce) {
    put("ui/settings/v1", encode(UiBaseRecord{}));
    put("ui/lan/v1", Bytes{0});
    // A damaged row: a bool byte of 7.
    put("ui/lan/v1", Bytes{7});
    std::vector<std::string> damaged;
    auto s = load_ui_setting_rows(*v, &damaged);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->lan);
    EXPECT_EQ(damaged, std::vector<std::string>{"ui/lan/v1"});
    // A dmPermission index of 3 in the base record: that row falls back to the defaults.
    Bytes base = encode(UiBaseRecord{});
    base[1] = 3;
    put("ui/settings/v1", base);
    damaged.clear();
    ASSERT_TRUE(load_ui_setting_rows(*v, &damaged));
    EXPECT_EQ(damaged.front(), "ui/settings/v1");
}

TEST_F(UiRowsTest, ServedRowsPerBlob) {
    Id32 a{}, b{};
    a[31] = 1;
    b[31] = 2;
    EXPECT_NE(storage_served_key(*v, a).bytes, storage_served_key(*v, b).bytes);
    auto t = vault_begin(*v);
    ASSERT_TRUE(vault_put_record(*t, RowKind::Settings, storage_served_key(*v, a), uint64_t{77}));
    ASSERT_TRUE(vault_commit(std::move(*t)));
    EXPECT_EQ(**storage_served_rows(*v, a), 77u);
    EXPECT_FALSE(storage_served_rows(*v, b)->has_value());
}

}  // namespace
}  // namespace velmora::vault::test
