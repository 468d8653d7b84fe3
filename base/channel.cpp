#include "base/channel.h"

#include "base/fatal.h"

namespace velmora {

std::string_view to_text(SendStatus s) {
    switch (s) {
        case SendStatus::Sent:
            return "sent";
        case SendStatus::Full:
            return "channel is full";
        case SendStatus::Closed:
            return "channel is closed";
    }
    return "unknown send status";
}

std::string_view to_text(ChannelError e) {
    switch (e) {
        case ChannelError::Empty:
            return "channel is empty";
        case ChannelError::Closed:
            return "channel is closed";
        case ChannelError::Cancelled:
            return "channel operation cancelled";
    }
    return "unknown channel error";
}

void channel_capacity_zero() {
    fatal("channel capacity must be at least 1");
}

}  // namespace velmora
