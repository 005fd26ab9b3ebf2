# Sourced by the form checks: expect WHAT EXPECTED GOT, counting failures.
failures=0
expect() {
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}
# readelf's symbol tables without ppc64el's "[<localentry>: N]" beside the
# visibility, so that every architecture's lines have the same fields.
symbols() { readelf "$@" | sed -E 's/ \[<localentry>: [0-9]+\]//'; }
