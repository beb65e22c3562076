#!/usr/bin/env bash
# Makes the Debian package from a build tree, unpacks it into a scratch root and starts the
# unpacked program offscreen with a fresh home: it must seed its data folder from the games
# it carries, and import an SGF file given on its command line.
# Usage: installed_program_test.sh <build dir> <number of carried games>
set -euo pipefail
build="$1"
carried="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/tavo-package-XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# gzip keeps the test quick; the package itself is made the same way as scripts/package does.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
deb=("$scratch"/pkg/tavo-study-games_*_amd64.deb)
[ -f "${deb[0]}" ] || { echo "no package made"; ls "$scratch/pkg"; exit 1; }

fields="$(dpkg-deb -f "${deb[0]}" Package Depends)"
echo "$fields"
grep -q '^Depends: .*libqt6widgets6' <<<"$fields" || { echo "Depends lacks the Qt libraries"; exit 1; }
contents="$(dpkg-deb -c "${deb[0]}")"
for f in usr/bin/tavo-study-games usr/bin/tavo-study-cli usr/bin/tavo-study-server \
         usr/share/tavo-study-games/.tavo/games.db usr/share/applications/tavo-study-games.desktop \
         usr/share/icons/hicolor/scalable/apps/tavo-study-games.svg \
         usr/share/metainfo/invalid.tavo.StudyGames.metainfo.xml usr/share/mime/packages/tavo-study-games.xml; do
  grep -q " \./$f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done

root="$scratch/root"
dpkg -x "${deb[0]}" "$root"
home="$scratch/home"
mkdir -p "$home"
printf '(;GM[1]FF[4]SZ[19]PB[Opened]PW[With]\n;B[pd];W[dp];B[pq];W[dd];B[fc])\n' >"$scratch/opened.sgf"

env -i PATH="/usr/bin:/bin" HOME="$home" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/tavo-study-games" "$scratch/opened.sgf" >"$scratch/program.log" 2>&1 &
pid=$!

# Waits for the program to reach a state, failing when it ends first or takes over a minute.
games="$home/.tavo_study/games.db"
count_games() { sqlite3 -readonly "$games" "SELECT COUNT(*) FROM Games" 2>/dev/null || echo 0; }
expected=$((carried + 1))
deadline=$((SECONDS + 60))
until [ "$(count_games)" = "$expected" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then echo "the program ended:"; cat "$scratch/program.log"; exit 1; fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "games.db holds $(count_games) games, not $expected"; cat "$scratch/program.log"; exit 1
  fi
  sleep 0.1
done
[ -f "$home/.tavo_study/study.db" ] || { echo "no study database in the data folder"; exit 1; }
name="$(sqlite3 -readonly "$games" "SELECT Black_Player FROM Games ORDER BY Game_ID DESC LIMIT 1")"
[ "$name" = "Opened" ] || { echo "the opened file was not imported: $name"; exit 1; }
echo "installed program started with $carried carried games and imported the opened file"
