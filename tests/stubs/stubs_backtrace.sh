#!/usr/bin/env bash
# A debugger stopped inside a first call (in the loader's entry, which the
# resolver's run-time part calls) unwinds through the resolver to the
# program's own frames: the resolver's unwind information is whole.
#   stubs_backtrace.sh STUB_SCENARIO ABI_FIXTURE_DIR
set -u
if ! command -v gdb >/dev/null; then
  echo "gdb is not installed"
  exit 77
fi
trace=$(LD_LIBRARY_PATH=$2 gdb -nx -batch -ex 'set debuginfod enabled off' \
  -ex 'break vek_talvo_stub_dlopen' -ex run -ex bt --args "$1" ints 2>&1)
echo "$trace" | grep -E '^#[0-9]'
failures=0
for frame in vek_talvo_stub_dlopen vek_talvo_stubs_bind vek_talvo_stubs_resolver ints main; do
  if grep -qE "^#[0-9]+ .*\\b$frame\\b" <<<"$trace"; then
    echo "ok   the backtrace passes through $frame"
  else
    echo "FAIL the backtrace does not reach $frame"
    failures=$((failures + 1))
  fi
done
if grep -qE 'Backtrace stopped|corrupt stack|^#[0-9]+ .* in \?\? \(\)' <<<"$trace"; then
  echo "FAIL the backtrace is cut short, or holds a frame of no function"
  failures=$((failures + 1))
fi
# The frame above the resolver's is the stub's caller itself.
if ! grep -A1 -E '^#[0-9]+ .*\bvek_talvo_stubs_resolver\b' <<<"$trace" | tail -1 | grep -qE '\bints\b'; then
  echo "FAIL the resolver's caller is not the stub's caller"
  failures=$((failures + 1))
fi
exit $((failures > 0))
