// Fuzz target of the compact record encoding over a representative set of records: the first
// byte picks the type, the rest is decoded exactly; what decodes must encode to bytes that decode
// and encode to the same bytes again (bytes, not values, are compared: a stored number may be
// NaN, which equals nothing). Further choices run the stored message's own row readers, which wipe
// their input and read unknown content kinds again, and the padded payload of a sealed message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/socket_addr.h"
#include "core/content/content.h"
#include "core/msgstate/state.h"
#include "core/vault/stored/message_record.h"
#include "wire/conv_ref.h"
#include "wire/fence.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace {

using namespace velmora;

template <class T>
void check(ByteView in) {
    auto v = decode_exact<T>(in);
    if (!v) return;
    auto again = try_encode(*v);
    if (!again) return;  // a value the reader takes but this build never writes
    auto back = decode_exact<T>(*again);
    if (!back) std::abort();
    auto third = try_encode(*back);
    if (!third || *third != *again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView in(data + 1, size - 1);
    switch (data[0] % 20) {
        case 0:
            check<wire::Intent>(in);
            break;
        case 1:
            check<wire::SlotCert>(in);
            break;
        case 2:
            check<wire::FenceRecord>(in);
            break;
        case 3:
            check<wire::ConvRef>(in);
            break;
        case 4:
            check<wire::BlobRef>(in);
            break;
        case 5:
            check<wire::AccessList>(in);
            break;
        case 6:
            check<content::MessageContent>(in);
            break;
        case 7:
            check<content::ContentBody>(in);
            break;
        case 8:
            check<vault::StoredMessage>(in);
            break;
        case 9:
            check<vault::MessagePayload>(in);
            break;
        case 10:
            check<msgstate::MessageState>(in);
            break;
        case 11:
            check<std::vector<msgstate::AckEntry>>(in);
            break;
        case 12:
            check<std::map<std::string, uint64_t>>(in);
            break;
        case 13:
            check<SocketAddr>(in);
            break;
        case 14:
            check<std::vector<std::optional<double>>>(in);
            break;
        case 15:
            (void)vault::read_stored_message_row(to_secure(in));
            break;
        case 16:
            (void)vault::open_padded_payload(to_secure(in));
            break;
        case 17:
            (void)vault::decode_message_state_row(to_secure(in));
            break;
        case 18:
            (void)vault::decode_acks_row(to_secure(in));
            break;
        case 19:
            check<wire::ChannelSpec>(in);
            break;
    }
    return 0;
}
