#!/usr/bin/env bash
# Checks the isolation seed's form: it needs nothing, has nothing to relocate
# or to run when it is loaded (it is opened before its namespace has a C
# library), and exports exactly the functions its table serves and the table.
set -u
seed=$1
forwards=$2
# shellcheck source=form_checks.sh
. "$(dirname "$0")/form_checks.sh"

dynamic=$(readelf -dW "$seed")
expect NEEDED "" "$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
expect "code run at load" "" "$(grep -E '\((INIT|FINI|INIT_ARRAY|FINI_ARRAY|PREINIT_ARRAY)\)' <<<"$dynamic")"
expect relocations "There are no relocations in this file." "$(readelf -rW "$seed" | xargs)"
served=$(printf '#include "%s"\n#define F(name) name\nVEK_TALVO_SEED_FORWARDS(F)\n' "$forwards" |
  cc -E -P -x c - | xargs -n1)
expect exports "$(printf '%s\n' $served __fprintf_chk __vfprintf_chk fclose fflush fgetc fgets fprintf fputc fputs fread freopen freopen64 fwrite getc pclose putc vfprintf dlmopen dlopen pthread_atfork pthread_create thrd_create vek_talvo_seed_table vt_seed_each_object | sort | xargs)" \
  "$(nm -D --defined-only "$seed" | awk '{print $3}' | sort | xargs)"
exit $((failures > 0))
