// The child of the group store crash tests: runs the group step in one transaction of a vault the
// test prepared, with the fault seam set to stop the process at the k-th operation.
//   group_store_crash_helper <folder> put|commit|write|sync <k>
// Exits 0 when the work completed, 1 on an error, and with the seam's stop status when stopped.
#include <cstdio>
#include <cstdlib>

#include "core/group/store/crash_work.h"
#include "core/vault/crash_work.h"

using namespace velmora;
using namespace velmora::vault;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path folder = argv[1];
    auto point = crash::point_from_name(argv[2]);
    if (!point) return 2;
    auto seam = std::make_shared<FaultSeam>(
        FaultPlan{*point, std::strtoull(argv[3], nullptr, 10), FaultAction::Stop});
    auto store = open_sqlite_store(folder / kVaultDbName, false, seam);
    if (!store) return 1;
    Secret<32> seed;
    seed[0] = 41;
    auto v = finish_vault_open(std::move(*store), folder, group::store::crash::key(),
                               env::EnvRng::new_env_rng(seed), nullptr);
    if (!v) return 1;
    auto r = group::store::crash::run_group_step(**v);
    if (!r) {
        std::fprintf(stderr, "group step: %s\n", vault_error_text(r.error()).c_str());
        return 1;
    }
    return 0;
}
