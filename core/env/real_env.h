// The real environment on Asio: the clocks of the system, the blocking pool, the sockets of the
// machine.
#pragma once

#include <asio/any_io_executor.hpp>
#include <cstddef>

#include "core/env/env.h"

namespace velmora::env {

// Builds the environment on `exec` (the node's io_context executor): every timer, task and
// socket of the environment runs there. A null executor (no runtime) is a fatal error.
EnvHandle new_real_env(asio::any_io_executor exec);

// The system's random generator (getrandom, then /dev/urandom); false when both fail, with the
// error text in `error`.
bool os_entropy(MutByteView out, std::string& error);

}  // namespace velmora::env
