#include "core/vault/msgstore/small_records.h"

#include "core/vault/typed.h"

namespace velmora::vault {
namespace {

struct OldNewestRelease {
    uint64_t number = 0;
    Bytes record;
    VELMORA_RECORD(OldNewestRelease, number, record);
};

}  // namespace

std::optional<NewestRelease> read_newest_release(ByteView value) {
    if (auto rec = decode<NewestRelease>(value)) return std::move(*rec);
    auto old = decode_exact<OldNewestRelease>(value);
    if (!old) return std::nullopt;
    return NewestRelease{old->number, std::move(old->record), 0};
}

ClipView clip_peaks_view(ClipOutline outline) {
    ClipView v;
    v.duration_ms = outline.duration_ms;
    v.peaks.reserve(outline.peaks.size());
    for (uint8_t b : outline.peaks) v.peaks.push_back(static_cast<float>(b) / 255.0f);
    return v;
}

RowKey transcript_row_key(const VaultHandle& v, const Id32& transcript_id) {
    return row_key(*v.index_keys, RowKind::Transcripts, transcript_id.view());
}

std::optional<std::string> transcript_for(VaultTxn& txn, const Id32& transcript_id) {
    auto rec = vault_get_record<ClipTranscript>(txn, RowKind::Transcripts,
                                                transcript_row_key(txn.vault(), transcript_id));
    if (!rec || !*rec || (*rec)->text.empty()) return std::nullopt;
    return std::move((*rec)->text);
}

EventTally tally_event_answers(const std::vector<EventAnswer>& answers, const Id32& viewer) {
    EventTally t;
    for (const auto& a : answers) {
        if (a.answer == 0)
            t.going.push_back(a.by);
        else if (a.answer == 1)
            t.maybe.push_back(a.by);
        else
            t.cant.push_back(a.by);
        if (a.by == viewer) t.mine = a.answer;
    }
    return t;
}

}  // namespace velmora::vault
