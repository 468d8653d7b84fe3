// The interface settings rows: eleven named rows of kind Settings, one record per area,
// assembled into the settings the page reads, every missing row taking its default; and the
// rows that record when this device last served a blob.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.h"
#include "core/model/settings.h"
#include "core/vault/vault.h"

namespace velmora::model {
VELMORA_ENUM(DmPermission, Open);
VELMORA_ENUM(NotificationPreview, Full);
}  // namespace velmora::model

namespace velmora::vault {

inline constexpr std::string_view kUiSettingsRow = "ui/settings/v1";
inline constexpr std::string_view kUiNotificationsRow = "ui/notifications/v1";
inline constexpr std::string_view kUiSignalsRow = "ui/signals/v1";
inline constexpr std::string_view kUiLinkPreviewsRow = "ui/link-previews/v1";
inline constexpr std::string_view kUiBluetoothRow = "ui/bluetooth/v1";
inline constexpr std::string_view kUiPowerHistoryRow = "ui/power-history/v1";
inline constexpr std::string_view kUiHideAddressRow = "ui/hide-address/v1";
inline constexpr std::string_view kUiLanRow = "ui/lan/v1";
inline constexpr std::string_view kUiTranscribeRow = "ui/transcribe/v1";
inline constexpr std::string_view kUiRelayVideoRow = "ui/relay-video/v1";
inline constexpr std::string_view kUiPrefsRow = "ui-prefs/v1";
inline constexpr std::string_view kStorageServedPrefix = "storage/served/v1";

inline constexpr uint64_t kDefaultAutoDownloadBytes = 8'388'608;

struct UiBaseRecord {
    bool never_relay_me = false;
    model::DmPermission dm_permission = model::DmPermission::GroupOnly;
    bool retired = false;  // always written 0, never read
    uint64_t auto_download_max_bytes = kDefaultAutoDownloadBytes;
    std::string theme = "system";
    bool notifications = true;
    VELMORA_RECORD(UiBaseRecord, never_relay_me, dm_permission, retired, auto_download_max_bytes,
                   theme, notifications);
};

struct UiNotificationsRecord {
    model::NotificationPreview notification_preview = model::NotificationPreview::Names;
    std::vector<std::string> muted_conversations;
    std::vector<std::string> mentions_only_groups;
    VELMORA_RECORD(UiNotificationsRecord, notification_preview, muted_conversations,
                   mentions_only_groups);
};

struct UiSignalsRecord {
    bool presence = true;
    bool typing_indicators = true;
    bool read_receipts = true;
    bool sync_custom_avatars = true;
    bool sync_group_icons = true;
    VELMORA_RECORD(UiSignalsRecord, presence, typing_indicators, read_receipts, sync_custom_avatars,
                   sync_group_icons);
};

using UiPrefsMap = std::map<std::string, std::string>;

// The settings with every default: what a new vault loads.
model::SettingsDto default_settings();

// Reads the rows and assembles the settings. A row that does not open or decode takes its
// default with a warning naming it (listed in `damaged` when given); store failures and the
// closed database still fail the load.
VaultResult<model::SettingsDto> load_ui_setting_rows(const VaultHandle& v,
                                                     std::vector<std::string>* damaged = nullptr);
VaultResult<UiPrefsMap> read_ui_prefs_row(const VaultHandle& v);
// When this device last served the blob (network seconds); none when never.
VaultResult<std::optional<uint64_t>> storage_served_rows(const VaultHandle& v, const Id32& blob);

RowKey ui_row_key(const VaultHandle& v, std::string_view name);
RowKey storage_served_key(const VaultHandle& v, const Id32& blob);

}  // namespace velmora::vault
