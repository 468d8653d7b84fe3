// Answering a peer's blob request: whether this device holds the blob and the asking Ghost may
// have it, then either a serve job with its time budget or one absent frame.
#pragma once

#include <expected>
#include <variant>
#include <vector>

#include "core/blob/rows.h"
#include "core/blob/serve.h"
#include "core/vault/vault.h"

namespace velmora::blob {

struct PairLink {
    Id32 a;
    Id32 b;
};
struct GroupLink {
    std::vector<Id32> members;
    std::vector<uint32_t> channels;
    std::vector<std::pair<Id32, uint16_t>> roles;
};
struct RequestLink {
    std::variant<PairLink, GroupLink> kind;
    Id32 far_key;
    ClaimHolder scope;
};

// The group's channel policy: whether a member of that role may read the channel.
class ChannelPolicy {
  public:
    virtual ~ChannelPolicy() = default;
    virtual bool channel_readable(uint32_t channel, uint16_t role, const Id32& key) const = 0;
};
// Whether the blob's claims admit a serve in the link's scope.
class ClaimCheck {
  public:
    virtual ~ClaimCheck() = default;
    virtual vault::VaultResult<bool> claim_allows(const BlobRow& row,
                                                  const ClaimHolder& scope) const = 0;
};

struct BlobRequest {
    Id32 blob;
    uint32_t first = 0;
    uint32_t count = 0;
    bool want_index = false;
};
// Tag 0 is a Ghost with its key; `rest` is the caller's address of the peer, passed through.
struct Requester {
    uint8_t tag = 0;
    Id32 ghost;
    Bytes rest;
};
struct AbsentAnswer {
    Requester to;
    ByteArray<16> request_id{};
    wire::BlobNone frame;
};
using BlobAnswer = std::variant<BlobServeJob, AbsentAnswer>;

bool blob_access_allowed(const RequestLink& link, const ClaimHolder& scope, const Id32& key,
                         const ChannelPolicy& policy);

std::expected<BlobAnswer, BlobError> answer_blob_request(
    const vault::VaultHandle& v, const RequestLink& link, const ByteArray<16>& request_id,
    const BlobRequest& request, const Requester& requester, const ChannelPolicy& policy,
    const ClaimCheck& claims);

// 60 s plus 1 ms for every 16 bytes the serve writes, every frame counted padded.
Duration serve_budget(uint64_t size, uint32_t first, uint32_t count, bool want_index,
                      std::size_t index_len);

}  // namespace velmora::blob
