// The child of the crash tests: runs one vault transaction, or one compaction, of a vault the test
// prepared, with the fault seam set to stop the process at the k-th operation of one point.
//   vault_crash_helper txn|compact <folder> put|commit|write|sync|rename <k>
// Exits 0 when the work completed, 1 on an error, and with the seam's stop status when stopped.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/vault/compact.h"
#include "core/vault/crash_work.h"
#include "core/vault/vault.h"

using namespace velmora;
using namespace velmora::vault;

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string_view mode = argv[1];
    const std::filesystem::path folder = argv[2];
    auto point = crash::point_from_name(argv[3]);
    if (!point) return 2;
    auto seam = std::make_shared<FaultSeam>(
        FaultPlan{*point, std::strtoull(argv[4], nullptr, 10), FaultAction::Stop});
    auto store = open_sqlite_store(folder / kVaultDbName, false, seam);
    if (!store) {
        std::fprintf(stderr, "open: %s\n", store.error().text.c_str());
        return 1;
    }
    Secret<32> seed;
    seed[0] = 99;
    auto v = finish_vault_open(std::move(*store), folder, crash::key(),
                               env::EnvRng::new_env_rng(seed), nullptr);
    if (!v) return 1;
    if (mode == "txn") {
        auto r = crash::run_transaction(**v);
        if (!r) {
            std::fprintf(stderr, "txn: %s\n", vault_error_text(r.error()).c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "compact") {
        auto r = compact_vault(**v);
        if (!r) {
            std::fprintf(stderr, "compact: %s\n", vault_error_text(r.error()).c_str());
            return 1;
        }
        return 0;
    }
    return 2;
}
