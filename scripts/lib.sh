# Shared by scripts/run, scripts/test and scripts/bench: package install, the CMake configure step
# and the build job count.
set -euo pipefail

VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# velmora_missing_packages [list file]: the packages of the list (scripts/deps.txt by default)
# that are not installed.
velmora_missing_packages() {
  local list="${1:-$VELMORA_ROOT/scripts/deps.txt}" pkg missing=()
  while read -r pkg; do
    pkg="${pkg%%#*}"; pkg="${pkg// /}"
    [ -n "$pkg" ] || continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < "$list"
  echo "${missing[@]:-}"
}

# velmora_install_deps [list file]: installs what the list names and is missing.
velmora_install_deps() {
  local missing
  missing="$(velmora_missing_packages "$@")"
  [ -n "$missing" ] || return 0
  echo "installing: $missing" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# velmora_configure <build dir> <cmake -D args...>
# Configures a new build dir, and an existing one again only when a -D value differs from its cache,
# so that a changed option reaches it without paying for a configure on every run.
velmora_configure() {
  local dir="$1"; shift
  local args=("$@")
  if command -v ccache >/dev/null 2>&1; then
    args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  if [ -f "$dir/build.ninja" ] && velmora_cache_matches "$dir" "${args[@]}"; then
    return 0
  fi
  cmake -S "$VELMORA_ROOT" -B "$dir" -G Ninja "${args[@]}" >/dev/null
}

velmora_cache_matches() {
  local dir="$1" arg key line; shift
  for arg; do
    [[ "$arg" == -D*=* ]] || continue
    key="${arg#-D}"; key="${key%%=*}"; key="${key%%:*}"
    line="$(grep -m1 "^$key:" "$dir/CMakeCache.txt" 2>/dev/null)" || return 1
    [ "${line#*=}" = "${arg#*=}" ] || return 1
  done
}

# One compile job per 2 GiB of available memory, at most one per core: on a small machine memory,
# not cores, bounds a C++ build, and a job that swaps or is killed costs more than an idle core.
velmora_build_jobs() {
  local cores mem_kib jobs
  cores="$(nproc)"
  mem_kib="$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)"
  jobs=$(( ${mem_kib:-0} / (2 * 1024 * 1024) ))
  [ -n "$mem_kib" ] || jobs="$cores"
  jobs=$(( jobs > cores ? cores : jobs ))
  echo $(( jobs < 1 ? 1 : jobs ))
}
