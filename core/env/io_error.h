// The error of every endpoint operation of the environment: an operating-system error code, or a
// kind with a text; either may carry the error that caused it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::env {

enum class IoKind {
    Other,
    AddrInUse,
    AddrNotAvailable,
    InvalidInput,
    InvalidData,
    WouldBlock,
    Unsupported,
    BrokenPipe,
    UnexpectedEof,
    ConnectionRefused,
    TimedOut,
};

std::string_view to_text(IoKind k);

struct IoError {
    IoKind kind = IoKind::Other;
    int os_code = 0;  // errno when the system reported it, else 0
    std::string text;
    std::shared_ptr<const IoError> source;

    // An error the system reported (errno); its kind follows the code.
    static IoError os(int code);
    static IoError make(IoKind kind, std::string text);
    // A new error of `kind` whose source is `cause`.
    static IoError wrap(IoKind kind, std::string text, std::shared_ptr<const IoError> cause);

    bool is_os() const { return os_code != 0; }
    // The text followed by the source's display, so that the first failure reaches every caller.
    std::string display() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoKind kind, std::string text) {
    return std::unexpected(IoError::make(kind, std::move(text)));
}
inline std::unexpected<IoError> os_fail(int code) {
    return std::unexpected(IoError::os(code));
}

IoKind kind_of_errno(int code);

}  // namespace velmora::env
