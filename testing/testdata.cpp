#include "testing/testdata.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fatal.h"

namespace velmora::testing {

std::filesystem::path testdata_path(std::string_view rel) {
    const char* env = std::getenv("VELMORA_TESTDATA");
    std::filesystem::path root = env != nullptr && *env != '\0' ? env : VELMORA_TESTDATA_DIR;
    return root / rel;
}

std::string read_text(std::string_view rel) {
    std::ifstream in(testdata_path(rel), std::ios::binary);
    if (!in) fatal("missing test data file: " + testdata_path(rel).string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

nlohmann::json read_json(std::string_view rel) {
    return nlohmann::json::parse(read_text(rel));
}

Bytes hex(std::string_view text) {
    auto b = from_hex(text);
    if (!b) fatal("bad hex in test data: " + std::string(text.substr(0, 64)));
    return *b;
}

}  // namespace velmora::testing
