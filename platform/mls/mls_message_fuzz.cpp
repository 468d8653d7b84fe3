// libFuzzer target for the message decoder (clang only, not part of the normal build):
//   clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -I. -o mls_message_fuzz
//     platform/mls/mls_message_fuzz.cpp platform/mls/{codec,structs,framing,error}.cpp
//     base/bytes.cpp
// Besides not crashing, a decoded message must re-encode to exactly the bytes it consumed: the
// decoder accepts only the one canonical encoding of each value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/mls/structs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace velmora::mls;
    auto decoded = decode_mls_message(velmora::ByteView(data, size));
    if (!decoded) return 0;
    auto again = encode(decoded->message);
    if (!again || again->size() != decoded->consumed ||
        std::memcmp(again->data(), data, decoded->consumed) != 0)
        std::abort();
    auto exact = decode<MlsMessage>(velmora::ByteView(data, decoded->consumed));
    if (!exact || !(*exact == decoded->message)) std::abort();
    return 0;
}
