// Bluetooth link fragments: messages (QUIC datagrams, kind 64, and the link's control messages,
// kinds 1 to 7) cut into fragments that fit one radio write, joined again on the other side; the
// pump that picks what a link sends next, and the entry through which QUIC hands a datagram to a
// link. The Bluetooth transport owns the radio and extends the link table.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace velmora::wire {

inline constexpr std::size_t kBluetoothMessageMax = 8192;
inline constexpr uint8_t kBluetoothDatagramKind = 64;
inline constexpr std::size_t kBluetoothSmallDatagram = 257;  // below: channel 1
inline constexpr std::size_t kBluetoothQueueMax = 8;
inline constexpr std::size_t kBluetoothPendingMax = 32;
inline constexpr std::size_t kBluetoothDatagramMax = 1200;

struct BluetoothFragmenter {
    enum class State : uint8_t { Idle, NotStarted, Started };
    State state = State::Idle;
    Bytes message;
    std::size_t position = 0;
    uint16_t frame_size = 0;
    uint8_t flags = 0;  // sequence number and channel bit
    uint8_t kind = 0;
    bool is_datagram = false;
};

// Takes a message on a channel: the frame size of the link now and the channel's next sequence.
BluetoothFragmenter start_bluetooth_message(Bytes message, uint8_t kind, uint8_t channel,
                                            uint8_t sequence, uint16_t frame_size);

// The next fragment, or nothing when the message is done. A frame too small for the next
// fragment's header and one payload byte (a first fragment needs 4 header bytes; a frame of 4
// carries a header-only first fragment) gives FragmentDoesNotFit: the message cannot be sent.
struct FragmentDoesNotFit {};
std::expected<std::optional<Bytes>, FragmentDoesNotFit> next_bluetooth_fragment(
    BluetoothFragmenter& f);

enum class BluetoothDrop : uint8_t {
    Malformed = 0,  // empty, short first fragment, empty later payload
    TooLarge = 1,   // total above 8192
    NoMessage = 2,  // no partial message on the channel, or another sequence
    Overrun = 3,    // more payload than the total
    Short = 4,      // the last fragment ends short of the total
};

struct BluetoothReassembly {
    struct Channel {
        std::optional<Bytes> partial;
        uint16_t total = 0;
        uint8_t sequence = 0;
        uint8_t kind = 0;
    };
    std::array<Channel, 2> channels;
    std::array<uint64_t, 5> dropped{};
    uint64_t abandoned = 0;
};

struct BluetoothMessage {
    Bytes bytes;
    uint8_t channel = 0;
    uint8_t kind = 0;
};
struct NeedMore {};
using ReassemblyResult = std::variant<BluetoothMessage, NeedMore, BluetoothDrop>;

ReassemblyResult reassemble_bluetooth_fragment(BluetoothReassembly& r, ByteView fragment);

// ---- Link table (the least the pump needs; the Bluetooth transport extends it) ----

struct BluetoothControl {
    uint8_t type = 0;  // 0 to 6; travels as kind type + 1
    Bytes body;        // encoded by the transport
};

class BluetoothRadioWriter {
  public:
    enum class Result { Ok, Full, Closed };
    virtual ~BluetoothRadioWriter() = default;
    virtual Result try_write(uint32_t link, Bytes fragment) = 0;
};

struct BluetoothLink {
    uint32_t number = 0;
    bool down = false;
    std::deque<BluetoothControl> control;
    std::deque<Bytes> large, small;
    uint16_t frame_size = 20;
    uint16_t max_fragment = 20;
    uint8_t credits = 0;
    std::array<BluetoothFragmenter, 2> fragmenters;
    std::array<uint8_t, 2> sequence{};
};

struct BluetoothCounters {
    uint64_t oversized_or_abandoned = 0;
    uint64_t writer_full = 0;
    uint64_t no_link = 0;
    uint64_t link_down = 0;
    uint64_t queue_full = 0;
    uint64_t bad_size = 0;
    std::array<uint64_t, 7> size_bands{};  // up to 64, 128, 192, 256, 384, 512, above
    uint64_t datagrams = 0;
    uint64_t bytes = 0;
    std::size_t largest_small = 0;
};

struct BluetoothLinkTable {
    std::mutex mu;
    std::vector<BluetoothLink> links;
    std::size_t pending = 0;
    BluetoothRadioWriter* writer = nullptr;
    BluetoothCounters counters;
    // Called for every link when the radio writer has closed (the transport's link-down step).
    std::function<void(BluetoothLink&)> link_down;
    // Wakes the senders waiting for room and the QUIC socket's writable notification.
    std::function<void()> wake_senders;
};

// Sends as many fragments on links[index] as its credits and the writer allow. Runs under the
// table's lock.
void bluetooth_send_pump(BluetoothLinkTable& table, std::size_t index);

struct BluetoothTransmit {
    std::optional<uint32_t> link;  // none: the address is not a Bluetooth link
    std::optional<uint16_t> segment_size;
    ByteView datagram;
};
enum class BluetoothSendResult { Ok, WouldBlock, InvalidInput };

BluetoothSendResult bluetooth_try_send(BluetoothLinkTable& table, const BluetoothTransmit& t);

}  // namespace velmora::wire
