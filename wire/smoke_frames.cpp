#include "wire/smoke_frames.h"

namespace velmora::wire {

std::vector<RowBatch> handoff_batches(const std::vector<std::size_t>& row_sizes) {
    std::vector<RowBatch> out;
    std::size_t i = 0;
    while (i < row_sizes.size()) {
        RowBatch b{i, i + 1};
        uint64_t bytes = row_sizes[i];
        while (b.end < row_sizes.size() && b.end - b.first < kHandoffBatchRows &&
               bytes + row_sizes[b.end] <= kHandoffBatchBytes) {
            bytes += row_sizes[b.end];
            ++b.end;
        }
        out.push_back(b);
        i = b.end;
    }
    return out;
}

}  // namespace velmora::wire
