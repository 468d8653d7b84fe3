// Test helpers for reading the public vector files in testdata/.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace velmora::testing {

// testdata/<rel>, from VELMORA_TESTDATA when set, else the source tree's testdata folder.
std::filesystem::path testdata_path(std::string_view rel);
std::string read_text(std::string_view rel);
nlohmann::json read_json(std::string_view rel);
// Hex that must be valid (a broken vector file stops the test run, loudly).
Bytes hex(std::string_view text);

}  // namespace velmora::testing
