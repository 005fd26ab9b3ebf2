#!/bin/sh
# Builds the program-tree fixtures: small programs and libraries found
# through each of the dynamic linker's ways, and one fixture for each reason
# a library is kept. Usage: make_trees.sh SOURCE_DIR OUT_DIR CC
set -eu
src=$1
out=$2
cc=$3
rm -rf "$out"
mkdir -p "$out"
cd "$out"

lib() { # lib DIR SONAME SOURCE FLAGS... [-- LINK ARGS...]
  dir=$1 soname=$2 source=$3
  shift 3
  mkdir -p "$dir"
  "$cc" -shared -fPIC -o "$dir/$soname" "-Wl,-soname,$soname" -Wl,--no-as-needed "$src/$source" "$@"
}
program() { # program FILE SOURCE ARGS...
  file=$1 source=$2
  shift 2
  mkdir -p "$(dirname "$file")"
  "$cc" -o "$file" -Wl,--no-as-needed "$src/$source" "$@"
}

# libvt_tree_b needs libvt_tree_a: in lib/, another libvt_tree_a in other/,
# and copies of both in cached/, which only the fixture's cache lists.
lib lib libvt_tree_a.so.1 tree_values.c -DVT_TREE_A
lib lib libvt_tree_b.so.1 tree_values.c -L lib -l:libvt_tree_a.so.1
mkdir -p other cached "plat-$(uname -m)"
cp lib/libvt_tree_a.so.1 other/
cp lib/libvt_tree_a.so.1 lib/libvt_tree_b.so.1 cached/
cp lib/libvt_tree_a.so.1 lib/libvt_tree_b.so.1 "plat-$(uname -m)/"
printf '%s\n' "$out/cached" > cached.conf
ldconfig -X -C "$out/ld.so.cache" -f "$out/cached.conf"

tree() { # tree DIR LINK ARGS...: DIR/user, linked against lib/
  dir=$1
  shift
  program "$dir/user" tree_user.c -L lib -l:libvt_tree_b.so.1 -l:libvt_tree_a.so.1 "$@"
}
tree runpath -Wl,--enable-new-dtags '-Wl,-rpath,$ORIGIN/../lib'
tree rpath -Wl,--disable-new-dtags '-Wl,-rpath,$ORIGIN/../lib'
tree platform -Wl,--enable-new-dtags '-Wl,-rpath,${ORIGIN}/../plat-$PLATFORM'
tree plain

# A need named by a path with $ORIGIN in it, which the dynamic linker
# expands: libvt_tree_b's SONAME, which the program's need copies.
mkdir -p origin
cp lib/libvt_tree_a.so.1 origin/
"$cc" -shared -fPIC -o origin/libvt_tree_b.so.1 '-Wl,-soname,$ORIGIN/libvt_tree_b.so.1' -Wl,--no-as-needed \
  "$src/tree_values.c" -L lib -l:libvt_tree_a.so.1 -Wl,--enable-new-dtags '-Wl,-rpath,$ORIGIN'
program origin/user tree_user.c origin/libvt_tree_b.so.1 -Wl,-rpath-link,lib

# A library that is gone by the time the program is read.
lib gone libvt_tree_gone.so.1 tree_values.c -DVT_TREE_A
program missing/user tree_user.c -L lib -l:libvt_tree_b.so.1 -L gone -l:libvt_tree_gone.so.1 \
  -Wl,--enable-new-dtags '-Wl,-rpath,$ORIGIN/../lib'
rm -r gone

# Two libraries that need each other: the first is linked again once the
# second exists.
lib cycle libvt_cycle_one.so.1 cycle.c -DVT_CYCLE_ONE -Wl,--unresolved-symbols=ignore-all
lib cycle libvt_cycle_two.so.1 cycle.c -DVT_CYCLE_TWO -L cycle -l:libvt_cycle_one.so.1 \
  -Wl,--enable-new-dtags '-Wl,-rpath,$ORIGIN'
lib cycle libvt_cycle_one.so.1 cycle.c -DVT_CYCLE_ONE -L cycle -l:libvt_cycle_two.so.1 \
  -Wl,--enable-new-dtags '-Wl,-rpath,$ORIGIN'
program cycle/user cycle.c -L cycle -l:libvt_cycle_one.so.1 -Wl,--enable-new-dtags '-Wl,-rpath,$ORIGIN'

# The keep rules: each program finds its libraries beside itself.
keep=-Wl,--enable-new-dtags
lib keep libvt_keep_tls.so.1 keep_library.c -DVT_KEEP_TLS
lib keep libvt_keep_private.so.1 keep_library.c -DVT_KEEP_PRIVATE
lib keep libvt_keep_first.so.1 keep_library.c -DVT_KEEP_FIRST
lib keep libvt_keep_second.so.1 keep_library.c -DVT_KEEP_SECOND
program keep/tls_user keep_user.c -DVT_KEEP_TLS -L keep -l:libvt_keep_tls.so.1 $keep '-Wl,-rpath,$ORIGIN'
# Through the GOT, as position-independent code refers to data...
program keep/private_user keep_user.c -DVT_KEEP_PRIVATE -fPIC -L keep -l:libvt_keep_private.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
# ... and by a copy relocation, as a position-dependent program does.
program keep/copy_user keep_user.c -DVT_KEEP_PRIVATE -fno-pic -no-pie -L keep -l:libvt_keep_private.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
program keep/interpose_user keep_user.c -DVT_KEEP_INTERPOSE -L keep -l:libvt_keep_first.so.1 \
  -l:libvt_keep_second.so.1 $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_static_tls.so.1 keep_library.c -DVT_KEEP_STATIC_TLS
program keep/static_tls_user keep_user.c -DVT_KEEP_STATIC_TLS -L keep -l:libvt_keep_static_tls.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
# A library needed by one name whose SONAME is another: the program was
# linked against an earlier build of it.
lib keep libvt_keep_renamed.so.1 keep_library.c -DVT_KEEP_RENAMED
program keep/renamed_user keep_user.c -DVT_KEEP_RENAMED -L keep -l:libvt_keep_renamed.so.1 $keep '-Wl,-rpath,$ORIGIN'
"$cc" -shared -fPIC -o keep/libvt_keep_renamed.so.1 -Wl,-soname,libvt_keep_renamed.so.2 "$src/keep_library.c" \
  -DVT_KEEP_RENAMED
lib keep libvt_keep_constructor.so.1 keep_library.c -DVT_KEEP_CONSTRUCTOR
program keep/constructor_user keep_user.c -DVT_KEEP_CONSTRUCTOR -L keep -l:libvt_keep_constructor.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_init.so.1 keep_library.c -DVT_KEEP_INIT -Wl,-init,vt_keep_announce
program keep/init_user keep_user.c -DVT_KEEP_CONSTRUCTOR -L keep -l:libvt_keep_init.so.1 $keep '-Wl,-rpath,$ORIGIN'
# A library that uses a name of one it does not need, which another
# library's need brings into the program's scope.
lib keep libvt_keep_provider.so.1 keep_library.c -DVT_KEEP_PROVIDER
lib keep libvt_keep_bringer.so.1 keep_library.c -DVT_KEEP_BRINGER -L keep -l:libvt_keep_provider.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_underlinked.so.1 keep_library.c -DVT_KEEP_UNDERLINKED
program keep/underlinked_user keep_user.c -DVT_KEEP_UNDERLINKED -L keep -l:libvt_keep_bringer.so.1 \
  -l:libvt_keep_underlinked.so.1 -Wl,--allow-shlib-undefined -Wl,-rpath-link,keep $keep '-Wl,-rpath,$ORIGIN'
# The same library, now beside its provider as another library's needs.
lib keep libvt_keep_both.so.1 keep_library.c -DVT_KEEP_BOTH -L keep -l:libvt_keep_underlinked.so.1 \
  -l:libvt_keep_provider.so.1 $keep '-Wl,-rpath,$ORIGIN'
program keep/both_user keep_user.c -DVT_KEEP_BOTH -L keep -l:libvt_keep_both.so.1 -Wl,-rpath-link,keep \
  $keep '-Wl,-rpath,$ORIGIN'
# A library that calls a function of the program's, and one that calls its
# own export, which the program defines too: in isolation neither finds the
# program's.
lib keep libvt_keep_callback.so.1 keep_library.c -DVT_KEEP_CALLBACK
program keep/callback_user keep_user.c -DVT_KEEP_CALLBACK -L keep -l:libvt_keep_callback.so.1 $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_hooked.so.1 keep_library.c -DVT_KEEP_HOOKED
program keep/hooked_user keep_user.c -DVT_KEEP_HOOKED -L keep -l:libvt_keep_hooked.so.1 $keep '-Wl,-rpath,$ORIGIN'
# The program needs the needer, which needs the first of two libraries that
# define vt_keep_clash, and the bringer, which needs the later one: the
# first comes before the later in the scope.
lib keep libvt_keep_clash_first.so.1 keep_library.c -DVT_KEEP_CLASH_FIRST
lib keep libvt_keep_clash_needer.so.1 keep_library.c -DVT_KEEP_CLASH_NEEDER -L keep -l:libvt_keep_clash_first.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_clash_later.so.1 keep_library.c -DVT_KEEP_CLASH_LATER
lib keep libvt_keep_clash_bringer.so.1 keep_library.c -DVT_KEEP_CLASH_BRINGER -L keep -l:libvt_keep_clash_later.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
program keep/clash_user keep_user.c -DVT_KEEP_CLASH -L keep -l:libvt_keep_clash_needer.so.1 \
  -l:libvt_keep_clash_bringer.so.1 $keep '-Wl,-rpath,$ORIGIN'
# A library kept for its thread-local, which another library needs too: the
# two read one value.
lib keep libvt_keep_state.so.1 keep_library.c -DVT_KEEP_STATE
lib keep libvt_keep_state_reader.so.1 keep_library.c -DVT_KEEP_STATE_READER -L keep -l:libvt_keep_state.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
program keep/state_user keep_user.c -DVT_KEEP_STATE -L keep -l:libvt_keep_state.so.1 -l:libvt_keep_state_reader.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
# Libraries kept for what they need at start-up, static TLS, their
# constructors and -z nodlopen, that only a library the program calls needs.
lib keep libvt_keep_noopen.so.1 keep_library.c -DVT_KEEP_NOOPEN -Wl,-z,nodlopen
lib keep libvt_keep_noopen_needer.so.1 keep_library.c -DVT_KEEP_NOOPEN_NEEDER -L keep -l:libvt_keep_noopen.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
program keep/noopen_user keep_user.c -DVT_KEEP_NOOPEN -L keep -l:libvt_keep_noopen_needer.so.1 $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_big_static_tls.so.1 keep_library.c -DVT_KEEP_BIG_STATIC_TLS
lib keep libvt_keep_big_static_tls_needer.so.1 keep_library.c -DVT_KEEP_BIG_STATIC_TLS_NEEDER -L keep \
  -l:libvt_keep_big_static_tls.so.1 $keep '-Wl,-rpath,$ORIGIN'
program keep/big_static_tls_user keep_user.c -DVT_KEEP_BIG_STATIC_TLS -L keep -l:libvt_keep_big_static_tls_needer.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
lib keep libvt_keep_constructor_needer.so.1 keep_library.c -DVT_KEEP_CONSTRUCTOR_NEEDER -L keep \
  -l:libvt_keep_constructor.so.1 $keep '-Wl,-rpath,$ORIGIN'
program keep/constructor_needer_user keep_user.c -DVT_KEEP_CONSTRUCTOR_NEEDER -L keep \
  -l:libvt_keep_constructor_needer.so.1 $keep '-Wl,-rpath,$ORIGIN'
# A library that the program calls, and that another one needs: a check run
# that calls the first only loads it anyway.
lib keep libvt_keep_counter.so.1 keep_library.c -DVT_KEEP_COUNTER
lib keep libvt_keep_counter_reader.so.1 keep_library.c -DVT_KEEP_COUNTER_READER -L keep -l:libvt_keep_counter.so.1 \
  $keep '-Wl,-rpath,$ORIGIN'
program keep/counter_user keep_user.c -DVT_KEEP_COUNTER -L keep -l:libvt_keep_counter.so.1 \
  -l:libvt_keep_counter_reader.so.1 $keep '-Wl,-rpath,$ORIGIN'
# A library that takes a name of libm's without needing libm, which the
# program needs.
lib keep libvt_keep_math.so.1 keep_library.c -DVT_KEEP_MATH -fno-builtin
program keep/math_user keep_user.c -DVT_KEEP_MATH -L keep -l:libvt_keep_math.so.1 -lm $keep '-Wl,-rpath,$ORIGIN'
# A protected function whose address the program takes and hands to its
# library, which compares it with its own.
lib keep libvt_keep_protected_function.so.1 keep_library.c -DVT_KEEP_PROTECTED_FUNCTION
program keep/protected_function_user keep_user.c -DVT_KEEP_PROTECTED_FUNCTION -L keep \
  -l:libvt_keep_protected_function.so.1 $keep '-Wl,-rpath,$ORIGIN'
# An auxiliary filter (DT_AUXILIARY) and its filtee beside it.
lib keep libvt_keep_filtee.so.1 keep_library.c -DVT_KEEP_FILTEE
lib keep libvt_keep_filter.so.1 keep_library.c -DVT_KEEP_FILTER -Wl,-f,libvt_keep_filtee.so.1 $keep '-Wl,-rpath,$ORIGIN'
program keep/filter_user keep_user.c -DVT_KEEP_FILTER -L keep -l:libvt_keep_filter.so.1 $keep '-Wl,-rpath,$ORIGIN'
# ppc64el's linker puts a call stub of __gmon_start__ at the start of .init,
# before the start files' _init that DT_INIT names: one library with a
# constructor, one with none, that a ppc64el program needs and does not call.
ppc=powerpc64le-linux-gnu-gcc
if command -v "$ppc" >/dev/null; then
  cc=$ppc
  ppc_root=/usr/powerpc64le-linux-gnu/lib
  lib ppc64el libvt_keep_constructor.so.1 keep_library.c -DVT_KEEP_CONSTRUCTOR
  lib ppc64el libvt_tree_a.so.1 tree_values.c -DVT_TREE_A
  program ppc64el/constructor_user keep_user.c -DVT_KEEP_CONSTRUCTOR -L ppc64el -l:libvt_keep_constructor.so.1 \
    -l:libvt_tree_a.so.1 "-Wl,--dynamic-linker=$ppc_root/ld64.so.2" $keep "-Wl,-rpath,\$ORIGIN:$ppc_root"
fi
touch stamp
