// Fuzz target of message content. The first byte picks the reader:
//   0  a received body: kind and flags (two bytes each, big-endian), then the body, through
//      decode_content; what decodes must encode to a body that decodes to the same content, and
//      its JSON view must be writable;
//   1  the stored form; what decodes must store back to bytes that decode and store to the same
//      bytes again (the stored form keeps any number, NaN included, which equals nothing);
//   2  JSON text through the content's JSON readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/codec.h"
#include "base/json_read.h"
#include "core/content/content.h"
#include "core/content/content_json.h"

namespace {

using namespace velmora;
using namespace velmora::content;

void received(ByteView in) {
    if (in.size() < 4) return;
    const auto kind = static_cast<uint16_t>(in[0] << 8 | in[1]);
    const auto flags = static_cast<uint16_t>(in[2] << 8 | in[3]);
    auto c = decode_content(kind, flags, in.subspan(4));
    if (!c) return;
    (void)content_json_text(*c);
    (void)check_content(*c);
    auto body = encode_content(*c);
    if (!body) return;  // a decoded value the sender's limits refuse is not written again
    auto back = decode_content(body->kind, body->flags, body->body);
    if (!back || !(*back == *c)) std::abort();
}

void stored(ByteView in) {
    Reader r(in);
    auto c = decode_stored_content(r);
    if (!c) return;
    (void)reread_unknown(*c);
    Bytes out;
    encode_stored_content(out, *c);
    Reader again(out);
    auto back = decode_stored_content(again);
    if (!back || !again.at_end()) std::abort();
    Bytes third;
    encode_stored_content(third, *back);
    if (third != out) std::abort();
}

void json_readers(std::string_view text) {
    auto j = json::parse(text);
    if (!j) return;
    (void)read_chart_kind(*j);
    (void)read_opt_thumb(*j);
    (void)read_opt_blob_origin(*j);
    if (auto m = read_forum_mark(*j)) (void)forum_mark_json(*m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            received(rest);
            break;
        case 1:
            stored(rest);
            break;
        case 2: {
            const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
            json_readers(text);
            break;
        }
    }
    return 0;
}
