#include "core/env/io_error.h"

#include <cerrno>
#include <cstring>

namespace velmora::env {

std::string_view to_text(IoKind k) {
    switch (k) {
        case IoKind::Other:
            return "other";
        case IoKind::AddrInUse:
            return "address in use";
        case IoKind::AddrNotAvailable:
            return "address not available";
        case IoKind::InvalidInput:
            return "invalid input";
        case IoKind::InvalidData:
            return "invalid data";
        case IoKind::WouldBlock:
            return "would block";
        case IoKind::Unsupported:
            return "unsupported";
        case IoKind::BrokenPipe:
            return "broken pipe";
        case IoKind::UnexpectedEof:
            return "unexpected end of file";
        case IoKind::ConnectionRefused:
            return "connection refused";
        case IoKind::TimedOut:
            return "timed out";
    }
    return "other";
}

IoKind kind_of_errno(int code) {
    switch (code) {
        case EADDRINUSE:
            return IoKind::AddrInUse;
        case EADDRNOTAVAIL:
            return IoKind::AddrNotAvailable;
        case EINVAL:
            return IoKind::InvalidInput;
        case EAGAIN:
            return IoKind::WouldBlock;
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
        case EOPNOTSUPP:
            return IoKind::Unsupported;
        case EPIPE:
        case ECONNRESET:
            return IoKind::BrokenPipe;
        case ECONNREFUSED:
            return IoKind::ConnectionRefused;
        case ETIMEDOUT:
            return IoKind::TimedOut;
        default:
            return IoKind::Other;
    }
}

IoError IoError::os(int code) {
    IoError e;
    e.kind = kind_of_errno(code);
    e.os_code = code;
    e.text = std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
    return e;
}

IoError IoError::make(IoKind kind, std::string text) {
    IoError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

IoError IoError::wrap(IoKind kind, std::string text, std::shared_ptr<const IoError> cause) {
    IoError e = make(kind, std::move(text));
    e.source = std::move(cause);
    return e;
}

std::string IoError::display() const {
    if (!source) return text;
    if (text.empty()) return source->display();
    return text + ": " + source->display();
}

}  // namespace velmora::env
