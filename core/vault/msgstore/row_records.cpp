#include "core/vault/msgstore/row_records.h"

#include "core/vault/msgstore/shared.h"

namespace velmora::vault {
namespace {

// The record's 16-byte id must be the id the key was built from.
template <class T>
RowCheckResult check_id16_record(const RowKey& key, ByteView value) {
    auto rec = decode_row_exact<T>(value);
    if (!rec) return std::unexpected(rec.error());
    const auto* plain = key.plain ? std::get_if<PlainId>(&*key.plain) : nullptr;
    if (!plain || plain->id != to_bytes(rec->id.view())) return std::unexpected(kRowRefusedDecode);
    return {};
}

// A message row must belong to the conversation its key names.
RowCheckResult check_message_row(const RowKey& key, ByteView value) {
    auto rec = decode_row_exact<StoredMessage>(value);
    if (!rec) return std::unexpected(rec.error());
    const auto* plain = key.plain ? std::get_if<PlainConvSeq>(&*key.plain) : nullptr;
    if (!plain || !(plain->conv == rec->conv)) return std::unexpected(kRowRefusedDecode);
    return {};
}

}  // namespace

void register_message_row_checks() {
    register_row_check(RowKind::Messages, &check_message_row);
    register_row_check(RowKind::MsgIndex, &check_decodes_as<uint64_t>);
    register_row_check(RowKind::MsgState, &check_decodes_as<MessageState>);
    register_row_check(RowKind::ThreadReplies, &check_decodes_as<ThreadRepliesRecord>);
    register_row_check(RowKind::ThreadSummary, &check_decodes_as<ThreadSummaryRecord>);
    register_row_check(RowKind::Activity, &check_decodes_as<ActivityRecord>);
    register_row_check(RowKind::Acks, &check_decodes_as<std::vector<msgstate::AckEntry>>);
    register_row_check(RowKind::Holds, &check_id16_record<HoldRow>);
    register_row_check(RowKind::Schedules, &check_id16_record<ScheduleRow>);
}

}  // namespace velmora::vault
