// libsodium picks its fastest code paths and opens its random source in sodium_init(); every
// wrapper over libsodium calls this first (it runs the initialisation once per process).
#pragma once

namespace velmora::crypto {

void ensure_sodium();

}  // namespace velmora::crypto
