#include "platform/mls/storage.h"

#include <array>
#include <string>

namespace velmora::mls {

namespace {

constexpr std::array<std::string_view, kRecordKindCount> kLabels = {
    "GroupState",
    "Tree",
    "GroupContext",
    "InterimTranscriptHash",
    "ConfirmationTag",
    "OwnLeafNodeIndex",
    "OwnLeafNodes",
    "MessageSecrets",
    "EpochSecrets",
    "ResumptionPsk",
    "MlsGroupJoinConfig",
    "ProposalQueueRefs",
    "QueuedProposal",
    "KeyPackage",
    "EncryptionKeyPair",
    "EpochKeyPairs",
    "Psk",
};

void append_vec(std::string& out, ByteView bytes) {
    out += "{\"vec\":[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(bytes[i]);
    }
    out += "]}";
}

void append_value(std::string& out, ByteView bytes) {
    out += "{\"value\":";
    append_vec(out, bytes);
    out += '}';
}

std::string key_text(const RecordKey& key) {
    std::string out;
    std::visit(
        [&out](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, GroupKey>) {
                append_value(out, k.group_id);
            } else if constexpr (std::is_same_v<K, HashRefKey>) {
                append_value(out, k.reference);
            } else if constexpr (std::is_same_v<K, PublicKeyKey>) {
                out += "{\"key\":";
                append_vec(out, k.public_key);
                out += '}';
            } else if constexpr (std::is_same_v<K, GroupProposalKey>) {
                out += '[';
                append_value(out, k.group_id);
                out += ',';
                append_value(out, k.reference);
                out += ']';
            } else if constexpr (std::is_same_v<K, EpochLeafKey>) {
                append_value(out, k.group_id);
                out += std::to_string(k.epoch);
                out += std::to_string(k.leaf_index);
            } else {
                out += "{\"psk\":";
                if (const auto* e = std::get_if<ExternalPsk>(&k.id.psk)) {
                    out += "{\"External\":{\"psk_id\":";
                    append_vec(out, e->psk_id);
                    out += "}}";
                } else {
                    const auto& r = std::get<ResumptionPsk>(k.id.psk);
                    out += "{\"Resumption\":{\"usage\":";
                    out += std::to_string(static_cast<int>(r.usage));
                    out += ",\"psk_group_id\":";
                    append_value(out, r.psk_group_id);
                    out += ",\"psk_epoch\":";
                    out += std::to_string(r.psk_epoch);
                    out += "}}";
                }
                out += ",\"psk_nonce\":";
                append_vec(out, k.id.psk_nonce);
                out += '}';
            }
        },
        key);
    return out;
}

}  // namespace

std::string_view record_label(RecordKind kind) {
    return kLabels[static_cast<std::size_t>(kind)];
}

bool is_list_kind(RecordKind kind) {
    return kind == RecordKind::OwnLeafNodes || kind == RecordKind::ProposalQueueRefs ||
           kind == RecordKind::EpochKeyPairs;
}

Bytes record_key_bytes(RecordKind kind, const RecordKey& key) {
    std::string_view label = record_label(kind);
    std::string text = key_text(key);
    Bytes out(label.begin(), label.end());
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);
    out.push_back(0x01);
    return out;
}

Result<std::optional<Bytes>> MemoryStorage::read(RecordKind kind, const RecordKey& key) {
    log_.push_back({Op::Read, kind});
    if (failure_) return std::unexpected(*failure_);
    auto it = records_.find(record_key_bytes(kind, key));
    if (it == records_.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>{it->second};
}

Result<void> MemoryStorage::write(RecordKind kind, const RecordKey& key, ByteView value) {
    log_.push_back({Op::Write, kind});
    if (failure_) return std::unexpected(*failure_);
    records_[record_key_bytes(kind, key)] = Bytes(value.begin(), value.end());
    return {};
}

Result<void> MemoryStorage::remove(RecordKind kind, const RecordKey& key) {
    log_.push_back({Op::Remove, kind});
    if (failure_) return std::unexpected(*failure_);
    records_.erase(record_key_bytes(kind, key));
    return {};
}

Result<std::vector<Bytes>> MemoryStorage::read_list(RecordKind kind, const RecordKey& key) {
    log_.push_back({Op::ReadList, kind});
    if (failure_) return std::unexpected(*failure_);
    auto it = records_.find(record_key_bytes(kind, key));
    if (it == records_.end()) return std::vector<Bytes>{};
    auto list = decode<std::vector<Bytes>>(it->second);
    if (!list) return std::unexpected(Error::state(StateError::Corrupt));
    return std::move(*list);
}

Result<void> MemoryStorage::write_list(RecordKind kind, const RecordKey& key,
                                       const std::vector<Bytes>& elements) {
    log_.push_back({Op::WriteList, kind});
    if (failure_) return std::unexpected(*failure_);
    auto encoded = encode(elements);
    if (!encoded) return std::unexpected(encoded.error());
    records_[record_key_bytes(kind, key)] = std::move(*encoded);
    return {};
}

}  // namespace velmora::mls
