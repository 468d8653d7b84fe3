// What the message store shares with the rest of the node: the changed-conversation set, the
// in-memory size index and search index, the notice sink, and the two seams owned by other parts
// of the node (blob claims, activity-feed privacy). One lock guards all of it; it is held for
// one small update at a time and never across a vault call. Notices and index updates reach this
// state only from after-commit actions, so memory never claims what the vault did not keep.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/vault/keys.h"
#include "core/vault/msgstore/search_index.h"
#include "core/vault/stored/message_record.h"
#include "core/vault/vault.h"

namespace velmora::vault {

// ---- Thread and activity records ----

struct ThreadRepliesRecord {
    Id32 replier;
    uint64_t at = 0;
    VELMORA_RECORD(ThreadRepliesRecord, replier, at);
};

struct ThreadSummaryRecord {
    uint32_t reply_count = 0;
    uint64_t last_reply_at = 0;
    std::vector<Id32> recent_repliers;  // at most 3, most recent first
    bool flag = false;
    VELMORA_RECORD(ThreadSummaryRecord, reply_count, last_reply_at, recent_repliers, flag);
};

enum class ActivityKind : uint8_t { Mention, Reply, Reaction, Announce };
VELMORA_ENUM(ActivityKind, Announce);

struct ActivityRecord {
    wire::ConvRef conv;
    Id32 message;
    ActivityKind kind = ActivityKind::Mention;
    Id32 actor;
    uint64_t at = 0;
    bool read = false;
    VELMORA_RECORD(ActivityRecord, conv, message, kind, actor, at, read);
};

// ---- Notices ----

struct ThreadNotice {
    Id32 root;
    StoredMessage message;
    std::optional<ThreadSummaryRecord> summary;  // none: the thread became empty
    bool changed_reply = false;  // a reply changed or removed; clear for a new reply
};
struct ActivityNotice {
    uint8_t flag = 0;
    uint32_t unread = 0;
    StoredMessage message;
    ActivityRecord entry;
};
struct NewMessageNotice {
    StoredMessage message;
    uint64_t position = 0;
    uint8_t flag = 0;
};
using Notice = std::variant<ThreadNotice, ActivityNotice, NewMessageNotice>;

// Installed by the node at open; called only from after-commit actions.
class NoticeSink {
  public:
    virtual ~NoticeSink() = default;
    virtual void deliver(Notice notice) = 0;
};

// ---- Seams owned by other parts of the node ----

// Where a blob of a message is claimed from: a channel, or the pair of Ghosts of a direct
// conversation (the lower first; notes to self are the pair of the own Ghost with itself).
struct ClaimChannel {
    Id32 group;
    uint32_t channel = 0;
    friend bool operator==(const ClaimChannel&, const ClaimChannel&) = default;
};
struct ClaimPair {
    Id32 low;
    Id32 high;
    friend bool operator==(const ClaimPair&, const ClaimPair&) = default;
};
using ClaimOrigin = std::variant<ClaimChannel, ClaimPair>;
ClaimOrigin claim_origin(const wire::ConvRef& conv, const Id32& own);

class BlobClaims {
  public:
    virtual ~BlobClaims() = default;
    virtual VaultResult<void> add_blob_claim(VaultTxn& txn, const content::BlobRef& blob,
                                             const ClaimOrigin& origin) = 0;
    virtual VaultResult<void> release_blob_claim(VaultTxn& txn, const content::BlobRef& blob,
                                                 const ClaimOrigin& origin) = 0;
    // The blob's stored row as its owner keeps it (opaque here); none when it has none.
    virtual VaultResult<std::optional<Bytes>> read_blob_row(VaultTxn& txn,
                                                            const content::BlobRef& blob) = 0;
};

// The privacy answers the activity feed needs; absent rows answer "not excluded" and "nobody".
class ActivityPolicy {
  public:
    virtual ~ActivityPolicy() = default;
    virtual VaultResult<bool> activity_excluded(VaultTxn& txn, const Id32& actor,
                                                const wire::ConvRef& conv) = 0;
    // The identities whose entries never count as unread: one set for channel conversations
    // (`channel` true), one for direct conversations and notes to self.
    virtual VaultResult<std::set<Id32>> muted_actors(VaultTxn& txn, bool channel) = 0;
};

// ---- The size index ----

struct SizeEntry {
    std::map<uint64_t, uint64_t> sizes;  // position -> bytes
    uint64_t total = 0;
};
using SizeKey = std::pair<Bytes, Id32>;  // (conversation's stored form, author)

struct SizeIndex {
    bool filled = false;
    std::map<SizeKey, SizeEntry> entries;
    std::map<Bytes, wire::ConvRef> convs;  // stored form -> conversation
};

// ---- The shared state ----

struct MessageStoreShared {
    std::mutex lock;
    std::set<Bytes> changed_convs;  // stored forms of ConvRef
    SizeIndex sizes;
    SearchIndex search;
    std::shared_ptr<NoticeSink> sink;
};
using MessageStoreSharedPtr = std::shared_ptr<MessageStoreShared>;

Bytes conv_bytes(const wire::ConvRef& conv);

// Size changes the open transaction made and has not committed yet, so that its own later steps
// (the author bound, the trim) see them. Bound to one transaction: the token lives in the
// transaction's after-commit list, so the overlay lapses when that transaction ends either way.
struct SizeOverlay {
    const StoreTxn* txn = nullptr;
    std::weak_ptr<void> token;
    std::map<SizeKey, std::map<uint64_t, std::optional<uint64_t>>> changes;  // none: removed
};

// What every message-store operation runs with. One context serves one write transaction.
struct MsgStoreCtx {
    Id32 own;
    MessageStoreSharedPtr shared;
    std::shared_ptr<BlobClaims> blobs;        // none: messages claim no blobs here
    std::shared_ptr<ActivityPolicy> privacy;  // none: nothing excluded, nobody muted
    SizeOverlay overlay;
};

// ---- Size index operations ----

// Sum of all entries' totals under the lock (0 when empty).
uint64_t size_index_total(MessageStoreShared& s);
// Removes a position from (conversation, author); absent entries or positions change nothing.
void size_index_remove(MessageStoreShared& s, const wire::ConvRef& conv, const Id32& author,
                       uint64_t position);
// The bytes a message counts for: its content's stored encoding plus its edit text.
uint64_t message_size(const StoredMessage& m);

// In-transaction forms: recorded in the context's overlay at once and applied to the shared
// index only after the commit.
void queue_size_set(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv, const Id32& author,
                    uint64_t position, uint64_t size);
void queue_size_remove(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                       const Id32& author, uint64_t position);
// The entry of (conversation, author) as this transaction sees it.
SizeEntry size_entry_seen(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                          const Id32& author);
// All entries as this transaction sees them.
std::map<SizeKey, SizeEntry> size_entries_seen(MsgStoreCtx& ctx, VaultTxn& txn);

// Adds the conversation to the changed-conversation set.
void mark_conv_changed(MessageStoreShared& s, const wire::ConvRef& conv);
bool conv_changed(MessageStoreShared& s, const wire::ConvRef& conv);

}  // namespace velmora::vault
