// What this build and device can do at the moment of asking, with its JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json_read.h"
#include "core/api/json/value.h"

namespace velmora::model {

struct UpdateInApp {
    VEL_API_RECORD(UpdateInApp);
    friend bool operator==(const UpdateInApp&, const UpdateInApp&) = default;
};
struct UpdateStore {
    std::string url;
    VEL_API_RECORD(UpdateStore, (url, "url"));
    friend bool operator==(const UpdateStore&, const UpdateStore&) = default;
};
struct UpdateManual {
    VEL_API_RECORD(UpdateManual);
    friend bool operator==(const UpdateManual&, const UpdateManual&) = default;
};
struct UpdateNone {
    VEL_API_RECORD(UpdateNone);
    friend bool operator==(const UpdateNone&, const UpdateNone&) = default;
};
// How this build is updated; JSON: an object tagged by "kind".
using UpdateRoute = std::variant<UpdateInApp, UpdateStore, UpdateManual, UpdateNone>;
VEL_API_INTERNAL(UpdateRoute, "kind", ("InApp", "inApp"), ("Store", "store"), ("Manual", "manual"),
                 ("None", "none"));

enum class MediaLevel : uint8_t { Off, Held, Streaming };
enum class MediaSend : uint8_t { Off, Describe, Rendition };
enum class ShellPlatform : uint8_t { Desktop, Android, Ios };
enum class BluetoothWhy : uint8_t { NoAdapter, Off, PermissionDenied, Unsupported };

struct BluetoothView {
    bool enabled = false;
    bool on = false;
    std::optional<BluetoothWhy> unavailable;  // a missing member reads as absent

    static constexpr auto json_fields() {
        return std::tuple{json::field("enabled", &BluetoothView::enabled),
                          json::field("on", &BluetoothView::on),
                          json::field("unavailable", &BluetoothView::unavailable)};
    }
    friend bool operator==(const BluetoothView&, const BluetoothView&) = default;
};

struct CapabilitiesView {
    UpdateRoute update_route;
    bool directory = false;
    bool voice_audio = false;
    MediaLevel media = MediaLevel::Off;
    MediaSend send = MediaSend::Off;
    ShellPlatform platform = ShellPlatform::Desktop;
    BluetoothView bluetooth;
    bool group_verify_code = false;
    bool hide_address = false;
    bool lan = false;
    bool forward = false;
    bool relay_video = false;
    bool forward_image = false;
    bool statement = false;
    bool meet = false;
    bool watch = false;
    bool sentinel = false;
    bool social_recovery = false;
    bool duress_pin = false;
    bool duress_set = false;
    bool duress_marked = false;
    bool ghost_vaults = false;
    bool group_block = false;
    bool forum = false;
    bool broadcast = false;
    bool canvas = false;
    bool voice_processing = false;
    bool history_archive = false;
    bool voice_media = false;
    bool agent_commands = false;
    bool tunnel = false;

    static constexpr auto json_fields() {
        using C = CapabilitiesView;
        return std::tuple{json::field("updateRoute", &C::update_route),
                          json::field("directory", &C::directory),
                          json::field("voiceAudio", &C::voice_audio),
                          json::field("media", &C::media),
                          json::field("send", &C::send),
                          json::field("platform", &C::platform),
                          json::field("bluetooth", &C::bluetooth),
                          json::field("groupVerifyCode", &C::group_verify_code),
                          json::field("hideAddress", &C::hide_address),
                          json::field("lan", &C::lan),
                          json::field("forward", &C::forward),
                          json::field("relayVideo", &C::relay_video),
                          json::field("forwardImage", &C::forward_image),
                          json::field("statement", &C::statement),
                          json::field("meet", &C::meet),
                          json::field("watch", &C::watch),
                          json::field("sentinel", &C::sentinel),
                          json::field("socialRecovery", &C::social_recovery),
                          json::field("duressPin", &C::duress_pin),
                          json::field("duressSet", &C::duress_set),
                          json::field("duressMarked", &C::duress_marked),
                          json::field("ghostVaults", &C::ghost_vaults),
                          json::field("groupBlock", &C::group_block),
                          json::field("forum", &C::forum),
                          json::field("broadcast", &C::broadcast),
                          json::field("canvas", &C::canvas),
                          json::field("voiceProcessing", &C::voice_processing),
                          json::field("historyArchive", &C::history_archive),
                          json::field("voiceMedia", &C::voice_media),
                          json::field("agentCommands", &C::agent_commands),
                          json::field("tunnel", &C::tunnel)};
    }
    friend bool operator==(const CapabilitiesView&, const CapabilitiesView&) = default;
};

}  // namespace velmora::model

namespace velmora::json {

template <>
struct EnumNames<model::MediaLevel> {
    static constexpr std::array<std::string_view, 3> names{"off", "held", "streaming"};
};
template <>
struct EnumNames<model::MediaSend> {
    static constexpr std::array<std::string_view, 3> names{"off", "describe", "rendition"};
};
template <>
struct EnumNames<model::ShellPlatform> {
    static constexpr std::array<std::string_view, 3> names{"desktop", "android", "ios"};
};
template <>
struct EnumNames<model::BluetoothWhy> {
    static constexpr std::array<std::string_view, 4> names{"noAdapter", "off", "permissionDenied",
                                                           "unsupported"};
};

template <>
struct Codec<model::UpdateRoute> : api::json::KitCodec<model::UpdateRoute> {};

}  // namespace velmora::json
