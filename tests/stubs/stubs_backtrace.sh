#!/usr/bin/env bash
# A debugger stopped anywhere in a first call unwinds to the program's own
# frames: once deep inside it (in the loader's entry, which the run-time
# part calls in isolation), and at every instruction of the way there and back (the
# stub, its lazy entry and their shared tail, the resolver, the learning of
# the save shape), up to the function itself.
#   stubs_backtrace.sh STUB_SCENARIO ABI_FIXTURE_DIR [EMULATOR...]
# With an emulator (qemu-user), gdb-multiarch debugs the program through
# qemu's debugging stub, with pointer authentication off: through that stub
# gdb cannot strip signed return addresses.
set -u
program=$1 fixture=$2
shift 2
emulator=("$@")
gdb=gdb start=run
[ ${#emulator[@]} -gt 0 ] && gdb=gdb-multiarch start=continue
if ! command -v "$gdb" >/dev/null; then
  echo "$gdb is not installed"
  exit 77
fi
# qemu's CPU: aarch64's without pointer authentication, another's as it is
# (ppc64le's has no "max": a POWER9).
cpu=max
[[ ${emulator[0]:-} == *aarch64* ]] && cpu=max,pauth=off
[[ ${emulator[0]:-} == *ppc64* ]] && cpu=power9
if [ ${#emulator[@]} -eq 0 ]; then
  run_gdb() { VEK_TALVO_NAMESPACE=${namespace:-0} LD_LIBRARY_PATH=$fixture gdb -nx -batch -ex 'set debuginfod enabled off' "$@" --args "$program" ints 2>&1; }
else
  # The emulator's prefix (-L DIR) holds the target's dynamic loader and C
  # library: gdb reads them there, and the build's own libraries, which the
  # prefix lacks, by their directories.
  sysroot=/
  for ((i = 0; i + 1 < ${#emulator[@]}; ++i)); do
    [ "${emulator[i]}" = -L ] && sysroot=${emulator[i + 1]}
  done
  search=$fixture:$(readelf -d "$program" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p' | head -1)
  run_gdb() {
    local port=$((20000 + RANDOM % 30000))
    VEK_TALVO_NAMESPACE=${namespace:-0} QEMU_CPU=${cpu} LD_LIBRARY_PATH=$fixture "${emulator[@]}" -g "$port" "$program" ints >/dev/null 2>&1 &
    sleep 0.5
    gdb-multiarch -nx -batch -ex 'set debuginfod enabled off' -ex "set sysroot $sysroot" \
      -ex "set solib-search-path $search" -ex "file $program" \
      -ex "target remote :$port" "$@" 2>&1
    wait
  }
fi
failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# A backtrace is whole when it reaches the stub's caller and main, without
# stopping early or holding a frame of no function.
cut_short='Backtrace stopped|corrupt stack|^#[0-9]+ .* in \?\? \('

trace=$(namespace=1 run_gdb -ex 'break vek_talvo_stub_dlopen' -ex "$start" -ex bt)
echo "$trace" | grep -E '^#[0-9]'
for frame in vek_talvo_stub_dlopen vek_talvo_stubs_bind vek_talvo_stubs_resolver ints main; do
  if grep -qE "^#[0-9]+ .*\\b$frame\\b" <<<"$trace"; then
    echo "ok   the backtrace passes through $frame"
  else
    fail "the backtrace does not reach $frame"
  fi
done
if grep -qE "$cut_short" <<<"$trace"; then
  fail "the backtrace is cut short, or holds a frame of no function"
fi
# The frame above the resolver's is the stub's caller itself.
if ! grep -A1 -E '^#[0-9]+ .*\bvek_talvo_stubs_resolver\b' <<<"$trace" | tail -1 | grep -qE '\bints\b'; then
  fail "the resolver's caller is not the stub's caller"
fi

# One instruction at a time, from the stub's first to the function's: the
# way to vek_talvo_stubs_bind, then back from it. Each step prints
# "step FUNCTION" and its backtrace.
walk=$(cat <<'EOF'
python
import gdb
gdb.execute("break *vt_abi_ints")
gdb.execute("START")
def step_until(done):
    while True:
        frame = gdb.newest_frame()
        print("step %s" % frame.name())
        print(gdb.execute("bt", to_string=True), end="")
        if done(frame):
            return
        gdb.execute("stepi", to_string=True)
# By name: a call within the module may enter it past its first
# instruction (ppc64el's local entry point).
step_until(lambda frame: frame.name() == "vek_talvo_stubs_bind")
gdb.execute("finish", to_string=True)
def in_library(frame):
    name = gdb.current_progspace().solib_name(frame.pc())
    return name is not None and "libvt_abi" in name
step_until(in_library)
end
EOF
)
steps=$(run_gdb -ex "${walk/START/$start}")
count=$(grep -c '^step ' <<<"$steps")
echo "ok   stepped $count instructions"
walked="vt_abi_ints vek_talvo_stubs_lazy vek_talvo_stubs_resolver vek_talvo_stubs_bind"
[ ${#emulator[@]} -eq 0 ] && walked="$walked vek_talvo_stubs_learn_save_shape"
for where in $walked; do
  if grep -qx "step $where" <<<"$steps"; then
    echo "ok   stepped through $where"
  else
    fail "the walk never reached $where"
  fi
done
# Every step's backtrace, checked on its own.
bad=$(awk -v cut="$cut_short" '
  function check() {
    if (step != "" && (!reached_ints || !reached_main || broken)) print step
  }
  /^step / { check(); step = $0 " (step " ++n ")"; reached_ints = reached_main = broken = 0; next }
  $0 ~ cut { broken = 1 }
  /^#[0-9]+ .* ints \(/ { reached_ints = 1 }
  /^#[0-9]+ .* main \(/ { reached_main = 1 }
  END { check() }' <<<"$steps")
if [ -n "$bad" ]; then
  fail "the backtrace is not whole at: $(head -5 <<<"$bad" | xargs)"
  grep -A8 -F "$(head -1 <<<"$bad" | sed 's/ (step.*//')" <<<"$steps" | head -12
else
  echo "ok   every step's backtrace reaches ints and main, whole"
fi
exit $((failures > 0))
