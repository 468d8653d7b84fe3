#include "core/vault/ui_rows/ui_rows.h"

#include "base/log.h"
#include "base/try.h"
#include "core/vault/typed.h"

namespace velmora::vault {
namespace {

// The row's record, or none when it is absent or (with a warning) damaged.
template <class T>
VaultResult<std::optional<T>> read_or_default(const VaultHandle& v, std::string_view name,
                                              std::vector<std::string>* damaged) {
    auto rec = read_typed_row_alone<T>(v, RowKind::Settings, ui_row_key(v, name));
    if (rec) return std::move(*rec);
    if (rec.error().kind() != VaultErrorKind::Corrupt) return std::unexpected(rec.error());
    logger("vault")->warn("settings row {} does not open or decode; its default is used", name);
    if (damaged) damaged->emplace_back(name);
    return std::optional<T>{};
}

}  // namespace

RowKey ui_row_key(const VaultHandle& v, std::string_view name) {
    return row_key(*v.index_keys, RowKind::Settings, as_bytes(name));
}

RowKey storage_served_key(const VaultHandle& v, const Id32& blob) {
    Bytes id = to_bytes(as_bytes(kStorageServedPrefix));
    append(id, blob);
    return row_key(*v.index_keys, RowKind::Settings, id);
}

model::SettingsDto default_settings() {
    model::SettingsDto s;
    const UiBaseRecord base;
    const UiNotificationsRecord notes;
    const UiSignalsRecord signals;
    s.never_relay_me = base.never_relay_me;
    s.dm_permission = base.dm_permission;
    s.auto_download_max_bytes = base.auto_download_max_bytes;
    s.theme = base.theme;
    s.notifications = base.notifications;
    s.notification_preview = notes.notification_preview;
    s.presence = signals.presence;
    s.typing_indicators = signals.typing_indicators;
    s.read_receipts = signals.read_receipts;
    s.sync_custom_avatars = signals.sync_custom_avatars;
    s.sync_group_icons = signals.sync_group_icons;
    s.hide_address = false;
    s.sender_link_previews = false;
    s.relay_video = false;
    s.bluetooth = false;
    s.lan = true;
    s.power_history = true;
    s.transcribe = false;
    return s;
}

VaultResult<UiPrefsMap> read_ui_prefs_row(const VaultHandle& v) {
    VELMORA_TRY(prefs,
                read_typed_row_alone<UiPrefsMap>(v, RowKind::Settings, ui_row_key(v, kUiPrefsRow)));
    return prefs->value_or(UiPrefsMap{});
}

VaultResult<model::SettingsDto> load_ui_setting_rows(const VaultHandle& v,
                                                     std::vector<std::string>* damaged) {
    model::SettingsDto s = default_settings();
    VELMORA_TRY(signals, read_or_default<UiSignalsRecord>(v, kUiSignalsRow, damaged));
    const UiSignalsRecord sig = signals->value_or(UiSignalsRecord{});
    s.presence = sig.presence;
    s.typing_indicators = sig.typing_indicators;
    s.read_receipts = sig.read_receipts;
    s.sync_custom_avatars = sig.sync_custom_avatars;
    s.sync_group_icons = sig.sync_group_icons;

    VELMORA_TRY(base, read_or_default<UiBaseRecord>(v, kUiSettingsRow, damaged));
    if (*base) {
        s.never_relay_me = (*base)->never_relay_me;
        s.dm_permission = (*base)->dm_permission;
        s.auto_download_max_bytes = (*base)->auto_download_max_bytes;
        s.theme = (*base)->theme;
        s.notifications = (*base)->notifications;
        VELMORA_TRY(notes, read_or_default<UiNotificationsRecord>(v, kUiNotificationsRow, damaged));
        if (*notes) {
            s.notification_preview = (*notes)->notification_preview;
            s.muted_conversations = std::move((*notes)->muted_conversations);
            s.mentions_only_groups = std::move((*notes)->mentions_only_groups);
        }
        const std::pair<std::string_view, bool model::SettingsDto::*> switches[] = {
            {kUiLinkPreviewsRow, &model::SettingsDto::sender_link_previews},
            {kUiBluetoothRow, &model::SettingsDto::bluetooth},
            {kUiPowerHistoryRow, &model::SettingsDto::power_history},
            {kUiHideAddressRow, &model::SettingsDto::hide_address},
            {kUiLanRow, &model::SettingsDto::lan},
            {kUiTranscribeRow, &model::SettingsDto::transcribe},
            {kUiRelayVideoRow, &model::SettingsDto::relay_video},
        };
        for (const auto& [name, field] : switches) {
            VELMORA_TRY(on, read_or_default<bool>(v, name, damaged));
            if (*on) s.*field = **on;
        }
    }
    VELMORA_TRY(prefs, read_or_default<UiPrefsMap>(v, kUiPrefsRow, damaged));
    if (*prefs) s.ui_prefs = std::move(**prefs);
    return s;
}

VaultResult<std::optional<uint64_t>> storage_served_rows(const VaultHandle& v, const Id32& blob) {
    return read_typed_row_alone<uint64_t>(v, RowKind::Settings, storage_served_key(v, blob));
}

}  // namespace velmora::vault
