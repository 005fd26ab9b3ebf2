#!/usr/bin/env bash
# Runs the command as the environment has it (a shim in front) and again
# without the shim and the switch, and shows the difference in output
# (standard output, standard error and the exit status), or "identical".
#   same_as_without.sh COMMAND [ARGUMENT...]
set -u
with=$("$@" 2>&1; echo "exit $?")
without=$(env -u LD_LIBRARY_PATH -u VEK_TALVO_NAMESPACE "$@" 2>&1; echo "exit $?")
if [ "$with" = "$without" ]; then
  echo identical
else
  diff <(printf '%s\n' "$without") <(printf '%s\n' "$with") | head -20
fi
