#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan) and runs each for a while.
#   scripts/fuzz.sh [SECONDS] [TARGETS...]
# SECONDS defaults to 600; TARGETS default to every fuzz_* program. FUZZ_JOBS (default 1) targets run at a
# time. Each target's corpus lives in build-fuzz/corpus-<target>, seeded from the shared test corpus
# (VIMAR_CORPUS_DIR or ../shared/corpus), fuzz/corpus/<format> and fuzz/regressions/<format>; crashes land
# in build-fuzz/artifacts/<target>/. At the end it prints executions and coverage per target.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-600}
shift || true
corpus_root=${VIMAR_CORPUS_DIR:-$root/../shared/corpus}
jobs=${FUZZ_JOBS:-1}

all=(fuzz_jpeg fuzz_png fuzz_bmp fuzz_gif fuzz_tiff fuzz_pcx fuzz_platform_bmp fuzz_icc)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$build" --target "${targets[@]}" -j2

# format folder, file name patterns, longest input worth trying
format_of() {
    case $1 in
    fuzz_jpeg) echo "jpeg '*.jpg' '*.jpeg' 65536" ;;
    fuzz_png) echo "png '*.png' 65536" ;;
    fuzz_bmp | fuzz_platform_bmp) echo "bmp '*.bmp' 65536" ;;
    fuzz_gif) echo "gif '*.gif' 65536" ;;
    fuzz_tiff) echo "tiff '*.tif' '*.tiff' 262144" ;;
    fuzz_pcx) echo "pcx '*.pcx' '*.bin' 65536" ;;
    fuzz_icc) echo "icc '*.icc' '*.icm' 65536" ;;
    *) echo "unknown" ;;
    esac
}

run_one() {
    local target=$1
    eval "set -- $(format_of "$target")"
    local format=$1
    shift
    local max_len=${*: -1}
    local patterns=("${@:1:$#-1}")
    local corpus=$build/corpus-$target artifacts=$build/artifacts/$target/
    mkdir -p "$corpus" "$artifacts"
    local find_args=()
    for p in "${patterns[@]}"; do find_args+=(-o -iname "$p"); done
    local seeds=("$corpus_root/$format" "$root/fuzz/corpus/$format" "$root/fuzz/regressions/$format")
    # The profiles colord-data installs (scripts/setup.sh) seed the profile target.
    [[ $format == icc ]] && seeds+=(/usr/share/color/icc/colord)
    for dir in "${seeds[@]}"; do
        [[ -d $dir ]] || continue
        find "$dir" -type f \( -false "${find_args[@]}" \) -exec cp -n -t "$corpus" {} + 2>/dev/null || true
    done
    "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
        -timeout=10 -artifact_prefix="$artifacts" -print_final_stats=1 >"$build/$target.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
    run_one "$t" &
    running=$((running + 1))
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
done
wait || true

printf '%-20s %14s %10s %10s %s\n' target executions coverage features crashes
for t in "${targets[@]}"; do
    log=$build/$t.log
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
    crashes=$(find "$build/artifacts/$t" -type f 2>/dev/null | wc -l)
    printf '%-20s %14s %10s %10s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$crashes"
done
