#include <gtest/gtest.h>

#include <functional>

#include "core/model/capabilities.h"
#include "core/model/settings.h"
#include "core/model/status.h"

namespace velmora::model {
namespace {

using json::Json;

// One row: a change to a known-good JSON value and what reading it must give.
template <class T>
struct Row {
    const char* name;
    std::function<void(Json&)> change;
    std::string_view error;                 // empty: reads
    std::function<bool(const T&)> check{};  // for a row that reads: what it must read as
};

template <class T>
void run_rows(const T& base, const std::vector<Row<T>>& rows) {
    for (const auto& r : rows) {
        Json j = json::write(base);
        r.change(j);
        auto v = json::read<T>(j);
        if (r.error.empty()) {
            ASSERT_TRUE(v) << r.name << ": " << v.error().text;
            if (r.check) {
                EXPECT_TRUE(r.check(*v)) << r.name;
            }
        } else {
            ASSERT_FALSE(v) << r.name;
            EXPECT_NE(v.error().text.find(r.error), std::string::npos)
                << r.name << ": " << v.error().text;
        }
    }
}

SettingsDto full_settings() {
    SettingsDto s;
    s.never_relay_me = true;
    s.dm_permission = DmPermission::GroupOnly;
    s.auto_download_max_bytes = 18446744073709551615ull;
    s.theme = "dark";
    s.notifications = true;
    s.notification_preview = NotificationPreview::Full;
    s.muted_conversations = {"c1", "c2"};
    s.mentions_only_groups = {"g1"};
    s.presence = s.typing_indicators = s.read_receipts = s.sync_custom_avatars = true;
    s.relay_video = s.sync_group_icons = s.bluetooth = s.lan = s.power_history = s.transcribe =
        true;
    s.ui_prefs = {{"ui.a", "1"}, {"ui.zoom", "{\"x\":2}"}};
    return s;
}

TEST(SettingsDto, RoundTripsAndEdges) {
    for (const auto& s : {SettingsDto{}, full_settings()}) {
        EXPECT_EQ(json::read<SettingsDto>(json::write(s)), s);
        EXPECT_EQ(json::read_text<SettingsDto>(json::write_text(s)), s);
        EXPECT_EQ(json::write(s).size(), 21u);
    }
    auto as_array = [](Json& j) {
        Json a = Json::array();
        std::apply([&](const auto&... f) { (a.push_back(j[std::string(f.name)]), ...); },
                   SettingsDto::json_fields());
        j = a;
    };
    auto same = [](const SettingsDto& s) { return s == full_settings(); };
    run_rows<SettingsDto>(
        full_settings(),
        {
            {"extra member",
             [](Json& j) {
                 j["zzz"] = {{"any", 1}};
             },
             "", same},
            {"theme and uiPrefs missing", [](Json& j) { j.erase("uiPrefs"), j.erase("theme"); },
             "missing field `theme`"},
            {"bytes 0", [](Json& j) { j["autoDownloadMaxBytes"] = 0; }, ""},
            {"bytes -1", [](Json& j) { j["autoDownloadMaxBytes"] = -1; }, "invalid value"},
            {"bytes 1.5", [](Json& j) { j["autoDownloadMaxBytes"] = 1.5; }, "invalid type"},
            {"boolean as 1", [](Json& j) { j["lan"] = 1; }, "invalid type"},
            {"boolean as null", [](Json& j) { j["lan"] = nullptr; }, "invalid type"},
            {"permission lower case", [](Json& j) { j["dmPermission"] = "open"; },
             "unknown variant `open`, expected one of `Closed`, `GroupOnly`, `Open`"},
            {"permission as object",
             [](Json& j) {
                 j["dmPermission"] = {{"Open", nullptr}};
             },
             "", [](const SettingsDto& s) { return s.dm_permission == DmPermission::Open; }},
            {"permission object non-null",
             [](Json& j) {
                 j["dmPermission"] = {{"GroupOnly", 1}};
             },
             "invalid type"},
            {"preview as number", [](Json& j) { j["notificationPreview"] = 1; }, "invalid type"},
            {"uiPrefs empty", [](Json& j) { j["uiPrefs"] = Json::object(); }, ""},
            {"uiPrefs numeric",
             [](Json& j) {
                 j["uiPrefs"] = {{"ui.a", "x"}, {"ui.b", 1}};
             },
             "invalid type"},
            {"muted empty", [](Json& j) { j["mutedConversations"] = Json::array(); }, ""},
            {"muted null element",
             [](Json& j) {
                 j["mutedConversations"] = {"a", nullptr};
             },
             "invalid type"},
            {"array of 21", as_array, "", same},
            {"array of 20", [&](Json& j) { as_array(j), j.erase(j.size() - 1); },
             "invalid length 20"},
            {"a string", [](Json& j) { j = "x"; }, "invalid type"},
        });
}

TEST(CapabilitiesView, RoundTripsAndEdges) {
    std::vector<CapabilitiesView> values;
    for (UpdateRoute r : {UpdateRoute{UpdateInApp{}}, UpdateRoute{UpdateStore{"https://s/x"}},
                          UpdateRoute{UpdateManual{}}, UpdateRoute{UpdateNone{}}}) {
        CapabilitiesView c;
        c.update_route = r;
        c.tunnel = c.directory = true;
        c.media = MediaLevel::Streaming;
        values.push_back(c);
    }
    for (auto why : {BluetoothWhy::NoAdapter, BluetoothWhy::Off, BluetoothWhy::PermissionDenied,
                     BluetoothWhy::Unsupported}) {
        CapabilitiesView c;
        c.bluetooth = {true, true, why};
        c.platform = ShellPlatform::Ios;
        c.send = MediaSend::Rendition;
        values.push_back(c);
    }
    for (const auto& c : values) {
        EXPECT_EQ(json::read<CapabilitiesView>(json::write(c)), c);
        EXPECT_EQ(json::read_text<CapabilitiesView>(json::write_text(c)), c);
        EXPECT_EQ(json::write(c).size(), 31u);
    }
    EXPECT_EQ(json::write_text(UpdateRoute{UpdateStore{"u"}}), R"({"kind":"store","url":"u"})");
    // Declared on the API kit: written with its tag, never as a bare string, by both kits.
    EXPECT_EQ(api::json::write_text(UpdateRoute{UpdateInApp{}}), R"({"kind":"inApp"})");
    EXPECT_EQ(json::write_text(UpdateRoute{UpdateInApp{}}), R"({"kind":"inApp"})");
    EXPECT_EQ(api::json::read_text<UpdateRoute>(R"({"url":"u","kind":"store"})"),
              UpdateRoute{UpdateStore{"u"}});
    run_rows<CapabilitiesView>(
        values[1],
        {
            {"store with extra", [](Json& j) { j["updateRoute"]["x"] = 1; }, "",
             [](const CapabilitiesView& c) {
                 return c.update_route == UpdateRoute(UpdateStore{"https://s/x"});
             }},
            {"store without url",
             [](Json& j) {
                 j["updateRoute"] = {{"kind", "store"}};
             },
             "missing field `url`"},
            {"manual with url",
             [](Json& j) {
                 j["updateRoute"] = {{"kind", "manual"}, {"url", "u"}};
             },
             "",
             [](const CapabilitiesView& c) {
                 return std::holds_alternative<UpdateManual>(c.update_route);
             }},
            {"kind capitalised",
             [](Json& j) {
                 j["updateRoute"] = {{"kind", "InApp"}};
             },
             "unknown variant `InApp`"},
            {"kind missing", [](Json& j) { j["updateRoute"] = Json::object(); },
             "missing field `kind`"},
            {"route as array",
             [](Json& j) {
                 j["updateRoute"] = {"store", "v"};
             },
             "",
             [](const CapabilitiesView& c) {
                 return c.update_route == UpdateRoute(UpdateStore{"v"});
             }},
            {"store array without url", [](Json& j) { j["updateRoute"] = {"store"}; },
             "invalid length"},
            {"bluetooth without unavailable",
             [](Json& j) {
                 j["bluetooth"] = {{"enabled", true}, {"on", false}};
             },
             "",
             [](const CapabilitiesView& c) {
                 return c.bluetooth == BluetoothView{true, false, std::nullopt};
             }},
            {"bluetooth without on",
             [](Json& j) {
                 j["bluetooth"] = {{"enabled", true}, {"unavailable", nullptr}};
             },
             "missing field `on`"},
            {"platform capitalised", [](Json& j) { j["platform"] = "Desktop"; }, "unknown variant"},
            {"platform as object",
             [](Json& j) {
                 j["platform"] = {{"desktop", nullptr}};
             },
             "", [](const CapabilitiesView& c) { return c.platform == ShellPlatform::Desktop; }},
            {"platform two members",
             [](Json& j) {
                 j["platform"] = {{"desktop", nullptr}, {"ios", nullptr}};
             },
             "invalid value: map, expected map with a single key"},
            {"tunnel missing", [](Json& j) { j.erase("tunnel"); }, "missing field `tunnel`"},
            {"array of 30",
             [](Json& j) {
                 j = Json::array();
                 for (int i = 0; i < 30; ++i) j.push_back(false);
             },
             "invalid length 30"},
        });
}

TEST(StatusViews, RoundTripsAndForms) {
    for (auto v : {VaultStatusView::None, VaultStatusView::Locked, VaultStatusView::Unlocked})
        EXPECT_EQ(json::read<VaultStatusView>(json::write(v)), v);
    EXPECT_FALSE(json::read_text<VaultStatusView>("\"Locked\""));
    EXPECT_EQ(json::read_text<VaultStatusView>(R"({"unlocked":null})"), VaultStatusView::Unlocked);
    EXPECT_EQ(json::read_text<VaultStatusView>("\"x\"").error().text,
              "unknown variant `x`, expected one of `none`, `locked`, `unlocked`");
    EXPECT_FALSE(json::read_text<VaultStatusView>("2"));

    std::vector<RelayStatusView> all{RelayConnecting{}, RelayConnected{}, RelayDown{},
                                     RelayClosed{}};
    for (uint8_t c = 0; c < 4; ++c)
        all.push_back(RelayAdmissionFailed{static_cast<RelayAdmissionCode>(c)});
    for (uint8_t r = 0; r < 7; ++r) all.push_back(RelayRejected{static_cast<RelayCertStatus>(r)});
    for (const auto& v : all) {
        EXPECT_EQ(json::read<RelayStatusView>(json::write(v)), v);
        EXPECT_EQ(json::read_text<RelayStatusView>(json::write_text(v)), v);
    }
    EXPECT_EQ(json::write_text(RelayStatusView{RelayConnecting{}}), R"({"state":"connecting"})");
    EXPECT_EQ(
        json::write_text(RelayStatusView{RelayRejected{RelayCertStatus::ClockSampleRejected}}),
        R"({"state":"rejected","reason":"clockSampleRejected"})");

    struct Case {
        std::string_view text;
        std::optional<RelayStatusView> want;
        std::string_view error;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"state":"down","code":"noManifest"})", RelayDown{}, ""},
             {R"({"state":"admissionFailed"})", {}, "missing field `code`"},
             {R"({"state":"admissionFailed","code":"noManifest"})",
              RelayAdmissionFailed{RelayAdmissionCode::NoManifest}, ""},
             {R"({"state":"rejected","reason":{"keyMismatch":null}})",
              RelayRejected{RelayCertStatus::KeyMismatch}, ""},
             {R"({"state":"rejected","reason":"KeyMismatch"})", {}, "unknown variant"},
             {R"({"state":"Connected"})", {}, "unknown variant `Connected`"},
             {R"({"code":"noManifest"})", {}, "missing field `state`"},
             {R"(["admissionFailed","retiredRelease"])",
              RelayAdmissionFailed{RelayAdmissionCode::RetiredRelease}, ""},
             {R"("connected")", {}, "invalid type"},
         }) {
        auto v = json::read_text<RelayStatusView>(c.text);
        if (c.want) {
            EXPECT_EQ(v, *c.want) << c.text;
        } else {
            ASSERT_FALSE(v) << c.text;
            EXPECT_NE(v.error().text.find(c.error), std::string::npos)
                << c.text << ": " << v.error().text;
        }
    }
}

}  // namespace
}  // namespace velmora::model
