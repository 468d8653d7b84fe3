// The tagged unions of call arguments and views whose variants hold only leaf fields: who sees a
// profile card, what an invitation is, whom a port share is for, one canvas edit, and the media
// description of a file. Declared on the kit, so each is read from values and text and written
// by the same rules as every record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/api/json/kit.h"

namespace velmora::api::json {

// Who sees the profile card; {"kind":"everyone"}, {"kind":"chosen","groups":[..],"dms":[..]}.
struct AudienceEveryone {
    VEL_API_RECORD(AudienceEveryone);
    friend bool operator==(const AudienceEveryone&, const AudienceEveryone&) = default;
};
struct AudienceNobody {
    VEL_API_RECORD(AudienceNobody);
    friend bool operator==(const AudienceNobody&, const AudienceNobody&) = default;
};
struct AudienceChosen {
    std::vector<Id32> groups;
    std::vector<Id32> dms;
    VEL_API_RECORD(AudienceChosen, (groups, "groups"), (dms, "dms"));
    friend bool operator==(const AudienceChosen&, const AudienceChosen&) = default;
};
using CardAudienceView = std::variant<AudienceEveryone, AudienceNobody, AudienceChosen>;
VEL_API_INTERNAL(CardAudienceView, "kind", ("Everyone", "everyone"), ("Nobody", "nobody"),
                 ("Chosen", "chosen"));

// What an invitation is; tagged by "type".
struct InviteLink {
    std::optional<uint16_t> max_uses;      // no limit when absent
    std::optional<uint32_t> expires_in_s;  // no expiry when absent
    VEL_API_RECORD(InviteLink, (max_uses, "maxUses"), (expires_in_s, "expiresInS"));
    friend bool operator==(const InviteLink&, const InviteLink&) = default;
};
struct InviteSpokenCode {
    VEL_API_RECORD(InviteSpokenCode);
    friend bool operator==(const InviteSpokenCode&, const InviteSpokenCode&) = default;
};
struct InviteToContact {
    Id32 ghost;
    VEL_API_RECORD(InviteToContact, (ghost, "ghost"));
    friend bool operator==(const InviteToContact&, const InviteToContact&) = default;
};
using InviteKind = std::variant<InviteLink, InviteSpokenCode, InviteToContact>;
VEL_API_INTERNAL(InviteKind, "type", ("Link", "link"), ("SpokenCode", "spokenCode"),
                 ("ToContact", "toContact"));

// Whom a port share or tunnel is for.
struct ScopeGroup {
    Id32 group;
    VEL_API_RECORD(ScopeGroup, (group, "group"));
    friend bool operator==(const ScopeGroup&, const ScopeGroup&) = default;
};
struct ScopeDm {
    Id32 peer;
    VEL_API_RECORD(ScopeDm, (peer, "peer"));
    friend bool operator==(const ScopeDm&, const ScopeDm&) = default;
};
using PortShareScope = std::variant<ScopeGroup, ScopeDm>;
VEL_API_INTERNAL(PortShareScope, "kind", ("Group", "group"), ("Dm", "dm"));

// One character of a canvas: its author, the author's writing site and a sequence number.
struct CanvasCharRef {
    Id32 author;
    uint32_t site = 0;
    uint64_t seq = 0;
    VEL_API_RECORD(CanvasCharRef, (author, "author"), (site, "site"), (seq, "seq"));
    friend bool operator==(const CanvasCharRef&, const CanvasCharRef&) = default;
};
struct CanvasInsert {
    std::optional<CanvasCharRef> after;  // at the start when absent
    std::string text;
    VEL_API_RECORD(CanvasInsert, (after, "after"), (text, "text"));
    friend bool operator==(const CanvasInsert&, const CanvasInsert&) = default;
};
struct CanvasDelete {
    CanvasCharRef from;
    CanvasCharRef to;
    VEL_API_RECORD(CanvasDelete, (from, "from"), (to, "to"));
    friend bool operator==(const CanvasDelete&, const CanvasDelete&) = default;
};
using CanvasEdit = std::variant<CanvasInsert, CanvasDelete>;
VEL_API_INTERNAL(CanvasEdit, "kind", ("Insert", "insert"), ("Delete", "delete"));

// The picture, sound or film of a file: pixel size and duration in milliseconds.
struct MediaImage {
    uint16_t w = 0;
    uint16_t h = 0;
    VEL_API_RECORD(MediaImage, (w, "w"), (h, "h"));
    friend bool operator==(const MediaImage&, const MediaImage&) = default;
};
struct MediaAudio {
    uint32_t duration_ms = 0;
    VEL_API_RECORD(MediaAudio, (duration_ms, "durationMs"));
    friend bool operator==(const MediaAudio&, const MediaAudio&) = default;
};
struct MediaVideo {
    uint16_t w = 0;
    uint16_t h = 0;
    uint32_t duration_ms = 0;
    VEL_API_RECORD(MediaVideo, (w, "w"), (h, "h"), (duration_ms, "durationMs"));
    friend bool operator==(const MediaVideo&, const MediaVideo&) = default;
};
struct MediaFile {
    VEL_API_RECORD(MediaFile);
    friend bool operator==(const MediaFile&, const MediaFile&) = default;
};
using Media = std::variant<MediaImage, MediaAudio, MediaVideo, MediaFile>;
VEL_API_EXTERNAL(Media, ("Image", Struct), ("Audio", Struct), ("Video", Struct), ("File", Unit));

}  // namespace velmora::api::json
