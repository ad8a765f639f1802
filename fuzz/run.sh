#!/usr/bin/env bash
# Runs fuzz targets from build-fuzz/ (make fuzz builds them).
#   fuzz/run.sh SECONDS [TARGET...]   each target for SECONDS (all targets when none named)
# The working corpus grows in build-fuzz/corpus/<target>/, seeded from
# fuzz/corpus/<target>/; a failing input lands in build-fuzz/artifacts/<target>/
# and the script exits non-zero. Keep such an input in fuzz/regressions/<target>/
# once its cause is fixed: the unit suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
build=build-fuzz
if [ $# -eq 0 ]; then
  set -- $(cd "$build" && ls fuzz/fuzz-* | sed 's|fuzz/fuzz-||')
fi
# A small quarantine: ASan's default holds gigabytes of freed pictures, which
# the RSS limit would report as a blow-up that is not ours.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:allocator_may_return_null=1:quarantine_size_mb=64"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "$@"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  dict=()
  case "$target" in
    *json*|custom-records|settings-store) dict=(-dict=fuzz/dict/json.dict) ;;
  esac
  echo "== $target: ${seconds}s"
  # -rss_limit_mb bounds memory blow-ups; -timeout flags a hang over 10 s on one input.
  if ! "$build/fuzz/fuzz-$target" "$work" "fuzz/corpus/$target" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 2> "$build/fuzz-$target.log"; then
    status=1
    tail -n 40 "$build/fuzz-$target.log"
  fi
  grep -aE '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+[[:space:]]+DONE)' "$build/fuzz-$target.log" || true
done
exit $status
