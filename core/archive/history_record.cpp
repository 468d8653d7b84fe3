#include "core/archive/history_record.h"

namespace velmora::archive {

void encode_history_record(Bytes& out, const HistoryRecord& r) {
    encode_to(out, r);
}

std::size_t history_record_len(const HistoryRecord& r) {
    return encoded_size(r);
}

void encode_archive_list_item(Bytes& out, const ArchivedItem& item) {
    encode_to(out, item);
}

std::expected<IdU64Pairs, CodecError> decode_id_u64_list(Reader& r, uint64_t n) {
    IdU64Pairs out;
    if (!read_items(r, n, out)) return std::unexpected(r.error());
    return out;
}

}  // namespace velmora::archive
