#include "core/vault/view_codes/view_codes.h"

namespace velmora::vault {
namespace {

constexpr std::array<std::string_view, 2> kLocationNames{"default", "folder"};
constexpr std::array<std::string_view, 4> kMoveNames{"idle", "pending", "installing", "cleaning"};

json::ReadResult<std::size_t> index_in(std::string_view name,
                                       std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return std::unexpected(json::unknown_variant(name, names));
}

// The single member of an object naming a variant: its index and value.
json::ReadResult<std::pair<std::size_t, const json::Json*>> single_member(
    const json::Json& j, std::span<const std::string_view> names) {
    if (j.size() != 1)
        return std::unexpected(json::invalid_length(j.size(), "a map with a single key"));
    auto it = j.begin();
    VELMORA_TRY(i, index_in(it.key(), names));
    return std::pair{*i, &it.value()};
}

}  // namespace

json::ReadResult<LocationChoice> read_location_choice(const json::Json& j) {
    if (j.is_string()) {
        VELMORA_TRY(i, index_in(j.get_ref<const std::string&>(), kLocationNames));
        if (*i == 1) return std::unexpected(json::invalid_type(j, "a folder with its path"));
        return LocationChoice{LocationDefault{}};
    }
    if (j.is_object()) {
        VELMORA_TRY(m, single_member(j, kLocationNames));
        const json::Json& value = *m->second;
        if (m->first == 0) {
            if (!value.is_null()) return std::unexpected(json::invalid_type(value, "unit variant"));
            return LocationChoice{LocationDefault{}};
        }
        VELMORA_TRY(path, json::read_string(value));
        return LocationChoice{LocationFolder{std::move(*path)}};
    }
    return std::unexpected(json::invalid_type(j, "string or map"));
}

json::ReadResult<MovePhase> read_move_phase(const json::Json& j) {
    if (j.is_string()) {
        VELMORA_TRY(i, index_in(j.get_ref<const std::string&>(), kMoveNames));
        if (*i != 0) return std::unexpected(json::invalid_type(j, "a phase with its place"));
        return MovePhase{MoveIdle{}};
    }
    if (j.is_object()) {
        VELMORA_TRY(m, single_member(j, kMoveNames));
        const json::Json& value = *m->second;
        if (m->first == 0) {
            if (!value.is_null()) return std::unexpected(json::invalid_type(value, "unit variant"));
            return MovePhase{MoveIdle{}};
        }
        VELMORA_TRY(to, read_location_choice(value));
        switch (m->first) {
            case 1:
                return MovePhase{MovePending{std::move(*to)}};
            case 2:
                return MovePhase{MoveInstalling{std::move(*to)}};
            default:
                return MovePhase{MoveCleaning{std::move(*to)}};
        }
    }
    return std::unexpected(json::invalid_type(j, "string or map"));
}

json::Json location_choice_json(const LocationChoice& c) {
    if (const auto* f = std::get_if<LocationFolder>(&c)) return json::Json{{"folder", f->path}};
    return json::Json("default");
}

std::string fmt_folder_choice(const LocationChoice& c) {
    return location_choice_json(c).dump(2);
}

json::ReadResult<std::size_t> match_clock_verdict(std::string_view name) {
    return index_in(name, json::EnumNames<ClockVerdict>::names);
}

json::ReadResult<std::size_t> match_refusal_cause(std::string_view name) {
    return index_in(name, json::EnumNames<RefusalCause>::names);
}

json::ReadResult<ClockVerdict> read_clock_verdict(const json::Json& j) {
    if (!j.is_string()) return std::unexpected(json::invalid_type(j, "string"));
    VELMORA_TRY(i, match_clock_verdict(j.get_ref<const std::string&>()));
    return static_cast<ClockVerdict>(*i);
}

std::size_t match_field(std::span<const std::string_view> fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == name) return i;
    return fields.size();
}

void ObjectWriter::raw_field(std::string_view key, std::string_view value_text) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += json::Json(std::string(key)).dump();
    out_ += ':';
    out_ += value_text;
}

void ObjectWriter::number_field(std::string_view key, std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return raw_field(key, "null");
    raw_field(key, json::Json(*value).dump());
}

void ObjectWriter::code_field(std::string_view key, bool flag, std::string_view clear,
                              std::string_view set) {
    raw_field(key, json::Json(std::string(flag ? set : clear)).dump());
}

std::string ObjectWriter::finish() && {
    out_ += '}';
    return std::move(out_);
}

void fmt_unlock_denied(ObjectWriter& w, uint32_t failures, uint8_t attempts_left,
                       uint64_t retry_after_s) {
    w.field("failures", failures);
    w.field("attemptsLeft", attempts_left);
    w.field("retryAfterS", retry_after_s);
}

}  // namespace velmora::vault
