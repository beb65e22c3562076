#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the server tests, listening only on a Unix socket in a
# temporary folder (no TCP port at all).
#   pg_cluster.sh start STATE_DIR   writes STATE_DIR/uri (the cluster's admin URI), or
#                                   STATE_DIR/unavailable with the reason the tests then skip with
#   pg_cluster.sh stop STATE_DIR    stops the cluster and removes it
# As root, the cluster runs as the unprivileged user nobody (PostgreSQL refuses to run as root).
set -uo pipefail
command="${1:?start or stop}"
state="${2:?state folder}"

unavailable() {
  echo "$1" > "$state/unavailable"
  echo "pg_cluster: $1"
  exit 0
}

case "$command" in
start)
  rm -rf "$state"
  mkdir -p "$state"
  bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    unavailable "no PostgreSQL server (initdb) under /usr/lib/postgresql; scripts/install-deps installs it"
  fi
  dir="$(mktemp -d /tmp/tavo-pg.XXXXXX)"
  echo "$dir" > "$state/dir"
  as=()
  if [ "$(id -u)" = 0 ]; then
    chown nobody "$dir"
    as=(runuser -u nobody --)
  fi
  cd "$dir"
  if ! "${as[@]}" "$bindir/initdb" -D "$dir/data" -U tavo --auth=trust -E UTF8 --locale=C.UTF-8 \
      > "$state/initdb.log" 2>&1; then
    unavailable "initdb failed: $(tail -n 3 "$state/initdb.log" | tr '\n' ' ')"
  fi
  # Durability is worth nothing to a cluster thrown away after the run.
  if ! "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off \
          -c full_page_writes=off -c max_connections=400 -c shared_buffers=64MB" start > "$state/pg_ctl.log" 2>&1; then
    unavailable "the PostgreSQL server did not start: $(tail -n 3 "$dir/server.log" 2>/dev/null | tr '\n' ' ')"
  fi
  echo "postgresql:///postgres?host=$dir&user=tavo" > "$state/uri"
  echo "pg_cluster: started in $dir"
  ;;
stop)
  [ -f "$state/dir" ] || exit 0
  dir="$(cat "$state/dir")"
  bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  as=()
  [ "$(id -u)" = 0 ] && as=(runuser -u nobody --)
  if [ -f "$dir/data/postmaster.pid" ]; then
    (cd "$dir" && "${as[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop > /dev/null 2>&1)
  fi
  case "$dir" in /tmp/tavo-pg.*) rm -rf "$dir" ;; esac
  rm -rf "$state"
  ;;
*)
  echo "pg_cluster: unknown command $command" >&2
  exit 2
  ;;
esac
