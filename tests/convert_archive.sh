#!/usr/bin/env bash
# scripts/convert-archive on a copy of the corpus with a subfolder, 2 local job slots: every
# output in its folder, a run stopped half-way and resumed converts each file once, a bad file
# is reported while the others are done.
# Usage: convert_archive.sh SCRIPT PAKTURN VOXLANE CORPUS_DIR
set -uo pipefail
script=$(realpath "$1") pakturn=$(realpath "$2") voxlane=$(realpath "$3") corpus=$4

shopt -s nullglob
logs=("$corpus"/*.vgm "$corpus"/*.vgz "$corpus"/*.gym)
if [ ${#logs[@]} -eq 0 ]; then
  echo "no corpus at $corpus"
  exit 77
fi
if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The archive: half the corpus at the top, half in a subfolder of a subfolder, one broken log.
src=$work/src
mkdir -p "$src/rips/genesis" "$work/bin"
i=0
for log in "${logs[@]}"; do
  if ((i % 2)); then cp "$log" "$src/rips/genesis/"; else cp "$log" "$src/"; fi
  i=$((i + 1))
done
printf 'Vgm broken' >"$src/rips/broken.vgm"
total=$((${#logs[@]} + 1))

# The programs as installed, each finished conversion counted in a record of its own.
record=$work/record
cat >"$work/bin/pakturn" <<W
#!/usr/bin/env bash
exec "$pakturn" "\$@"
W
cat >"$work/bin/voxlane" <<W
#!/usr/bin/env bash
[ -n "\${ARCHIVE_TEST_DELAY:-}" ] && sleep "\$ARCHIVE_TEST_DELAY"
"$voxlane" "\$@" || exit
for a in "\$@"; do last=\$a; done
echo "\${name:-\$last} \$*" >>"$record"
W
chmod +x "$work/bin"/*
export PATH=$work/bin:$PATH

# Expected outputs: one .mid per good log, in the folder its log is in.
check_tree() {  # dest, what
  local dest=$1 what=$2 rel want
  for rel in $(cd "$src" && find . -type f ! -name broken.vgm -printf '%P\n'); do
    want=$dest/${rel%.*}.mid
    [ -s "$want" ] || fail "$what: no ${rel%.*}.mid"
  done
  [ ! -e "$dest/rips/broken.mid" ] || fail "$what: the broken log gave a .mid"
  local mids
  mids=$(find "$dest" -name '*.mid' | wc -l)
  [ "$mids" -eq $((total - 1)) ] || fail "$what: $mids .mid files, expected $((total - 1))"
}

# --- one whole run
"$script" "$src" "$work/out1" --jobs 2 >"$work/summary1" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a run with a broken log: status $status, expected 1"
check_tree "$work/out1" "whole run"
grep -q "$((total - 1)) of $total files converted, 1 failed" "$work/summary1" || fail "summary: $(head -1 "$work/summary1")"
grep -q "rips/broken.vgm: .*Error!" "$work/summary1" || fail "the summary does not give the broken log's message: $(cat "$work/summary1")"
# Outputs the same as the programs give by hand.
for rel in rips/genesis/$(basename "${logs[1]}") $(basename "${logs[0]}"); do
  mkdir -p "$work/hand"
  case $rel in
    *.gym) "$voxlane" -q -o "$work/hand" "$src/$rel" ;;
    *) "$pakturn" -q -o "$work/hand" "$src/$rel" && "$voxlane" -q -o "$work/hand" "$work/hand/$(basename "${rel%.*}").gym" ;;
  esac
  cmp -s "$work/hand/$(basename "${rel%.*}").mid" "$work/out1/${rel%.*}.mid" || fail "$rel: not the file converted by hand"
done
find "$work/out1" -name '*.gym' | grep -q . && fail "the run left .gym files in its output"

# --- voxlane options after --
"$script" "$src/rips" "$work/out2" --jobs 2 -- --dac-to-wave >/dev/null 2>&1
find "$work/out2" -name '*.wav' | grep -q . || fail "-- --dac-to-wave gave no WAVE file"

# --- a run stopped half-way, then resumed: every file converted once in all
: >"$record"
ARCHIVE_TEST_DELAY=0.3 "$script" "$src" "$work/out3" --jobs 2 >"$work/summary3a" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  (($(wc -l <"$record") >= 4)) && break
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
done_first=$(wc -l <"$record")
((done_first < total - 1)) || fail "the run was not stopped half-way ($done_first conversions)"
grep -q "^convert-archive: $done_first of $total files converted, 0 failed, $((total - done_first)) not run (go on with --resume)" \
  "$work/summary3a" || fail "summary of the stopped run: $(cat "$work/summary3a")"
"$script" "$src" "$work/out3" --jobs 2 --resume >"$work/summary3" 2>&1
check_tree "$work/out3" "resumed run"
conversions=$(wc -l <"$record")
[ "$conversions" -eq $((total - 1)) ] || fail "stopped and resumed: $conversions conversions of $((total - 1)) files: $(sort "$record" | uniq -d | head -3)"
grep -q "$((total - 1)) of $total files converted, 1 failed" "$work/summary3" || fail "summary after resuming: $(head -1 "$work/summary3")"

# --- usage errors
"$script" "$src" >/dev/null 2>&1; [ $? -eq 2 ] || fail "no DEST: not a usage error"
"$script" "$src" "$work/out4" -- -o x >/dev/null 2>&1; [ $? -eq 2 ] || fail "-- -o: not a usage error"

echo "$total logs, $failures failures"
[ "$failures" -eq 0 ]
