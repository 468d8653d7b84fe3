// Where a member keeps its group state: labelled records, each read, written or deleted under a
// typed key. The engine never holds state the storage does not also hold after an operation:
// creating, staging, merging, joining and sending write the records they change.
//
// A record's bytes are the library's own serialisation: a two-byte format version (1) followed
// by the structure in the group-messaging wire codec, so equal state gives equal bytes. Three
// kinds hold lists ("OwnLeafNodes", "ProposalQueueRefs", "EpochKeyPairs"); those pass as lists
// of element byte strings and the storage envelopes them as it likes.
//
// A storage failure is an Error of kind Storage carrying the storage's code and text unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "platform/mls/error.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

enum class RecordKind : uint8_t {
    GroupState,
    Tree,
    GroupContext,
    InterimTranscriptHash,
    ConfirmationTag,
    OwnLeafNodeIndex,
    OwnLeafNodes,
    MessageSecrets,
    EpochSecrets,
    ResumptionPsk,
    MlsGroupJoinConfig,
    ProposalQueueRefs,
    QueuedProposal,
    KeyPackage,
    EncryptionKeyPair,
    EpochKeyPairs,
    Psk,
};
inline constexpr std::size_t kRecordKindCount = 17;

// "GroupState", "Tree", ... as the records are labelled.
std::string_view record_label(RecordKind kind);
bool is_list_kind(RecordKind kind);

// The key objects of the record kinds.
struct GroupKey {
    Bytes group_id;
    friend bool operator==(const GroupKey&, const GroupKey&) = default;
};
struct HashRefKey {
    Bytes reference;  // a KeyPackage or proposal reference
    friend bool operator==(const HashRefKey&, const HashRefKey&) = default;
};
struct PublicKeyKey {
    Bytes public_key;  // the HPKE public key of an encryption key pair
    friend bool operator==(const PublicKeyKey&, const PublicKeyKey&) = default;
};
struct GroupProposalKey {
    Bytes group_id;
    Bytes reference;
    friend bool operator==(const GroupProposalKey&, const GroupProposalKey&) = default;
};
struct EpochLeafKey {
    Bytes group_id;
    uint64_t epoch = 0;
    uint32_t leaf_index = 0;
    friend bool operator==(const EpochLeafKey&, const EpochLeafKey&) = default;
};
struct PskKey {
    PreSharedKeyId id;
    friend bool operator==(const PskKey&, const PskKey&) = default;
};
using RecordKey =
    std::variant<GroupKey, HashRefKey, PublicKeyKey, GroupProposalKey, EpochLeafKey, PskKey>;

// The stored key of a record: the label, the key object's JSON text without whitespace, then
// the bytes 0x00 0x01. Byte strings are {"value":{"vec":[b0,...]}} ({"key":{"vec":[...]}} for
// a public key); the group-and-proposal key is the array of its two texts; the epoch-and-leaf
// key is the group text followed directly by the epoch's and the leaf's decimal digits; a PSK
// id is {"psk":<external or resumption object>,"psk_nonce":{"vec":[...]}}.
Bytes record_key_bytes(RecordKind kind, const RecordKey& key);

class Storage {
  public:
    virtual ~Storage() = default;
    // nullopt when nothing is stored.
    virtual Result<std::optional<Bytes>> read(RecordKind kind, const RecordKey& key) = 0;
    virtual Result<void> write(RecordKind kind, const RecordKey& key, ByteView value) = 0;
    // Deleting a record that does not exist succeeds.
    virtual Result<void> remove(RecordKind kind, const RecordKey& key) = 0;
    // The list kinds; an empty list when nothing is stored.
    virtual Result<std::vector<Bytes>> read_list(RecordKind kind, const RecordKey& key) = 0;
    virtual Result<void> write_list(RecordKind kind, const RecordKey& key,
                                    const std::vector<Bytes>& elements) = 0;
};

// Records in memory under their stored keys, with a log of every operation (for tests that
// check what an operation reads and writes, and in which order).
class MemoryStorage final : public Storage {
  public:
    enum class Op : uint8_t { Read, Write, Remove, ReadList, WriteList };
    struct LogEntry {
        Op op;
        RecordKind kind;
        friend bool operator==(const LogEntry&, const LogEntry&) = default;
    };

    Result<std::optional<Bytes>> read(RecordKind kind, const RecordKey& key) override;
    Result<void> write(RecordKind kind, const RecordKey& key, ByteView value) override;
    Result<void> remove(RecordKind kind, const RecordKey& key) override;
    Result<std::vector<Bytes>> read_list(RecordKind kind, const RecordKey& key) override;
    Result<void> write_list(RecordKind kind, const RecordKey& key,
                            const std::vector<Bytes>& elements) override;

    // Every record: stored key -> value (a list as its elements in the wire codec's vector form).
    const std::map<Bytes, Bytes>& records() const { return records_; }
    std::vector<LogEntry>& log() { return log_; }
    // Makes every later operation fail with this code and text.
    void fail_with(uint16_t code, std::string text) { failure_ = Error::storage(code, text); }
    void recover() { failure_.reset(); }

  private:
    std::map<Bytes, Bytes> records_;
    std::vector<LogEntry> log_;
    std::optional<Error> failure_;
};

// A value as stored: the format version, then the structure in the wire codec.
template <class T>
Result<Bytes> store_value(const T& v) {
    TlsWriter w;
    w.u16(1);
    write(w, v);
    if (!w.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
    return w.take();
}

template <class T>
Result<T> load_value(ByteView bytes) {
    TlsReader r(bytes);
    if (r.u16() != 1 || !r.ok()) return std::unexpected(Error::state(StateError::Corrupt));
    T v{};
    read(r, v);
    r.expect_end();
    if (!r.ok()) return std::unexpected(Error::state(StateError::Corrupt));
    return v;
}

}  // namespace velmora::mls
