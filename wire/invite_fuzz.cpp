// Fuzz target of what people and nearby devices hand over: the first byte picks the reader.
//   0  invite link text; 1  the invite record's bytes; 2  spoken codes; 3  short keys: what reads
//      must write back to text or bytes that read to the same value;
//   4  a rendezvous blob's plaintext, sealed here under a fixed scope so that the reader behind
//      the decryption runs (the second byte picks the scope kind); what opens must seal and open
//      to the same blob;
//   5  a LAN beacon's slots under fixed scope keys;
//   6  a sequence of Bluetooth fragments (each preceded by its length byte) into one reassembly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "base/secret.h"
#include "platform/crypto/aead.h"
#include "wire/beacon.h"
#include "wire/bluetooth_frames.h"
#include "wire/invite_link.h"
#include "wire/rendezvous.h"
#include "wire/short_key.h"
#include "wire/spoken_code.h"

namespace {

using namespace velmora;
using namespace velmora::wire;

std::string_view text_of(ByteView v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

void link_text(ByteView in) {
    auto r = parse_invite_link(text_of(in));
    if (!r) return;
    auto back = parse_invite_link(invite_link_text(*r));
    if (!back || !(*back == *r)) std::abort();
}

void record(ByteView in) {
    auto r = decode_wire_record(in);
    if (!r) return;
    auto back = decode_wire_record(encode_invite_record(*r));
    if (!back || !(*back == *r)) std::abort();
}

void spoken(ByteView in) {
    auto code = invite_words(text_of(in));
    if (!code) return;
    auto back = invite_words(spoken_code_text(*code));
    if (!back || !(*back == *code)) std::abort();
}

void short_key(ByteView in) {
    auto key = short_key_words(text_of(in));
    if (!key) return;
    auto back = short_key_words(short_key_text(*key).view());
    if (!back || !(*back == *key)) std::abort();
}

const Secret<32>& scope_secret() {
    static const Secret<32> s(ByteArray<32>{0x5c, 0x0e});
    return s;
}

void rendezvous(ByteView in) {
    if (in.empty()) return;
    const auto kind = static_cast<ScopeKind>(in[0] % 5);
    constexpr uint64_t kEpoch = 123456;
    const ByteArray<16> token = rendezvous_token(kind, scope_secret(), kEpoch);
    const ByteArray<24> nonce{0x24};
    Bytes aad(token.begin(), token.end());
    for (int i = 7; i >= 0; --i) aad.push_back(static_cast<uint8_t>(kEpoch >> (8 * i)));
    const Secret<32> key = rendezvous_blob_key(kind, scope_secret());
    auto sealed =
        crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, aad, in.subspan(1));
    if (!sealed) std::abort();
    Bytes value(nonce.begin(), nonce.end());
    value.insert(value.end(), sealed->begin(), sealed->end());
    auto blob = open_rendezvous_blob(kind, scope_secret(), token, kEpoch, value);
    if (!blob) return;
    auto again = seal_rendezvous_blob(kind, scope_secret(), token, kEpoch, *blob, nonce);
    if (!again) return;  // a blob the reader takes may still be one this node would not publish
    auto back = open_rendezvous_blob(kind, scope_secret(), token, kEpoch, *again);
    if (!back || !(*back == *blob)) std::abort();
}

void beacon(ByteView in) {
    static const std::map<ByteArray<8>, ByteArray<32>> keys = {
        {ByteArray<8>{1, 2, 3, 4, 5, 6, 7, 8}, ByteArray<32>{9}},
        {ByteArray<8>{0, 0, 0, 0, 0, 0, 0, 0}, ByteArray<32>{10}},
    };
    BeaconHeader header;
    header.nonce = ByteArray<16>{7};
    header.period = 42;
    header.port = 4433;
    (void)lan_beacon_open(in, header, keys);
}

void bluetooth(ByteView in) {
    BluetoothReassembly r;
    while (!in.empty()) {
        const std::size_t n = std::min<std::size_t>(in[0], in.size() - 1);
        (void)reassemble_bluetooth_fragment(r, in.subspan(1, n));
        in = in.subspan(1 + n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            link_text(rest);
            break;
        case 1:
            record(rest);
            break;
        case 2:
            spoken(rest);
            break;
        case 3:
            short_key(rest);
            break;
        case 4:
            rendezvous(rest);
            break;
        case 5:
            beacon(rest);
            break;
        case 6:
            bluetooth(rest);
            break;
    }
    return 0;
}
