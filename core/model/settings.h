// The user's settings as the node's API hands them out, with their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace velmora::model {

// Who may open a direct conversation with this Ghost.
enum class DmPermission : uint8_t { Closed, GroupOnly, Open };
// How much of a message a notification shows.
enum class NotificationPreview : uint8_t { Hidden, Names, Full };

// The record does not check the limits of a settings change; its reader accepts any value.
struct SettingsDto {
    bool never_relay_me = false;
    bool hide_address = false;
    DmPermission dm_permission = DmPermission::Closed;
    bool sender_link_previews = false;
    uint64_t auto_download_max_bytes = 0;
    std::string theme;
    bool notifications = false;
    NotificationPreview notification_preview = NotificationPreview::Hidden;
    std::vector<std::string> muted_conversations;
    std::vector<std::string> mentions_only_groups;
    bool presence = false;
    bool typing_indicators = false;
    bool read_receipts = false;
    bool sync_custom_avatars = false;
    bool relay_video = false;
    bool sync_group_icons = false;
    bool bluetooth = false;
    bool lan = false;
    bool power_history = false;
    bool transcribe = false;
    std::map<std::string, std::string> ui_prefs;  // key -> the preference as JSON text

    static constexpr auto json_fields() {
        using S = SettingsDto;
        return std::tuple{json::field("neverRelayMe", &S::never_relay_me),
                          json::field("hideAddress", &S::hide_address),
                          json::field("dmPermission", &S::dm_permission),
                          json::field("senderLinkPreviews", &S::sender_link_previews),
                          json::field("autoDownloadMaxBytes", &S::auto_download_max_bytes),
                          json::field("theme", &S::theme),
                          json::field("notifications", &S::notifications),
                          json::field("notificationPreview", &S::notification_preview),
                          json::field("mutedConversations", &S::muted_conversations),
                          json::field("mentionsOnlyGroups", &S::mentions_only_groups),
                          json::field("presence", &S::presence),
                          json::field("typingIndicators", &S::typing_indicators),
                          json::field("readReceipts", &S::read_receipts),
                          json::field("syncCustomAvatars", &S::sync_custom_avatars),
                          json::field("relayVideo", &S::relay_video),
                          json::field("syncGroupIcons", &S::sync_group_icons),
                          json::field("bluetooth", &S::bluetooth),
                          json::field("lan", &S::lan),
                          json::field("powerHistory", &S::power_history),
                          json::field("transcribe", &S::transcribe),
                          json::field("uiPrefs", &S::ui_prefs)};
    }
    friend bool operator==(const SettingsDto&, const SettingsDto&) = default;
};

}  // namespace velmora::model

template <>
struct velmora::json::EnumNames<velmora::model::DmPermission> {
    static constexpr std::array<std::string_view, 3> names{"Closed", "GroupOnly", "Open"};
};
template <>
struct velmora::json::EnumNames<velmora::model::NotificationPreview> {
    static constexpr std::array<std::string_view, 3> names{"Hidden", "Names", "Full"};
};
