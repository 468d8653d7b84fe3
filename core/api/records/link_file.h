// The windowless node's link file: one entry, tagged by "role", that asks the node to share a
// local port with a peer of a group (`serve`) or to open a peer's shared port locally (`connect`).
#pragma once

#include <cstdint>
#include <variant>

#include "base/bytes.h"
#include "core/api/json/kit.h"

namespace velmora::api {

struct LinkServe {
    Id32 group;
    Id32 peer;
    uint16_t target = 0;  // the local port that is shared
    VEL_API_RECORD(LinkServe, (group, "group"), (peer, "peer"), (target, "target"));
    friend bool operator==(const LinkServe&, const LinkServe&) = default;
};
struct LinkConnect {
    Id32 group;
    Id32 peer;
    uint16_t port = 0;  // where the peer's share is opened on 127.0.0.1
    VEL_API_RECORD(LinkConnect, (group, "group"), (peer, "peer"), (port, "port"));
    friend bool operator==(const LinkConnect&, const LinkConnect&) = default;
};
using LinkFile = std::variant<LinkServe, LinkConnect>;
VEL_API_INTERNAL(LinkFile, "role", ("Serve", "serve"), ("Connect", "connect"));

// Why a channel was not created: the `cause` of the `channelNotCreated` event.
enum class ChannelNotCreatedCause : uint8_t {
    GroupFull,
    IdTaken,
    NotPermitted,
    NotMember,
    UnknownAccess,
    Expired,
    Other
};
VEL_API_ENUM(ChannelNotCreatedCause, "groupFull", "idTaken", "notPermitted", "notMember",
             "unknownAccess", "expired", "other");

// The progress of the speech model download, sent to the page.
struct TranscribeDownloadProgress {
    uint64_t received = 0;
    uint64_t total = 0;
    VEL_API_RECORD(TranscribeDownloadProgress, (received, "received"), (total, "total"));
    friend bool operator==(const TranscribeDownloadProgress&,
                           const TranscribeDownloadProgress&) = default;
};

}  // namespace velmora::api
