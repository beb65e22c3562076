#!/usr/bin/env bash
# The server's import-collection of a ZIP into both stores beside the program's own import of
# the same ZIP, in one run: a new SQLite file, and a new database in a throw-away PostgreSQL
# cluster (tests/server/pg_cluster.sh: Unix socket only, removed at the end).
#   bench/server_import.sh [BUILD_DIR] [GAMES]   (defaults: build/release 50000)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
games="${2:-50000}"
tool="$build/server/tavo-study-server-load"
[ -x "$tool" ] || { echo "no $tool: build the target tavo-study-server-load first" >&2; exit 2; }

work="$(mktemp -d /tmp/tavo-import-bench.XXXXXX)"
state="$work/pg"
cleanup() {
  bash "$root/tests/server/pg_cluster.sh" stop "$state" > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/tests/server/pg_cluster.sh" start "$state" > /dev/null
dbs=(--db "$work/server.db")
if [ -f "$state/uri" ]; then
  admin="$(cat "$state/uri")"
  bindir="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"
  "$bindir/psql" -q "$admin" -c "CREATE DATABASE import"
  dbs+=(--db "${admin/\/postgres\?//import?}")
else
  echo "PostgreSQL left out: $(cat "$state/unavailable")" >&2
fi
"$tool" --import "$games" "${dbs[@]}"
