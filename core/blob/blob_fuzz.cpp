// Fuzz target of blob segments and the segment index as a holder receives them. The input is the
// blob's stated size (eight bytes, big-endian), a segment number (four), then the bytes: a sealed
// segment opened under a fixed key (the tag fails for fuzzed bytes; the lengths and positions are
// checked before it), checked against itself as a one-entry index, and taken as a whole index
// verified against a fixed id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/blob/blob.h"

namespace {

using namespace velmora;

uint64_t be(ByteView v) {
    uint64_t out = 0;
    for (uint8_t b : v) out = out << 8 | b;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    const ByteView in(data, size);
    wire::BlobRef ref;
    ref.size = be(in.first(8));
    ref.key = ByteArray<32>{0x6b};
    ref.id = blob::blob_id(ref.size, ByteView());
    const auto i = static_cast<uint32_t>(be(in.subspan(8, 4)));
    const ByteView bytes = in.subspan(12);
    (void)blob::open_blob_segment(ref, i, bytes);
    (void)blob::segment_matches_index(bytes, i, bytes);
    (void)blob::verify_blob_index(ref.id, ref.size, bytes, ref);
    return 0;
}
