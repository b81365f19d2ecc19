#!/usr/bin/env bash
# pakturn -c into voxlane - against the two steps through a .gym file, on every real log and
# under several option sets: the same bytes. Then the refusals, the empty pipe, and logs cut at
# many points read from a pipe against the same bytes read from a file.
# Usage: pipe_roundtrip.sh PAKTURN VOXLANE CORPUS_DIR
set -uo pipefail
pakturn=$1 voxlane=$2 corpus=$3

shopt -s nullglob
vgms=("$corpus"/*.vgm "$corpus"/*.vgz)
gyms=("$corpus"/*.gym)
if [ ${#vgms[@]} -eq 0 ]; then
  echo "no corpus at $corpus"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# --- the pipe and the two steps give the same files, name for name and byte for byte
option_sets=(
  ""
  "--dac-to-wave --program-change --extra-mode --voices opm,tfi,dmp"
  "--gymx|--loops 2 --tags --tracks --drums --legato"
  "--bpm 120 --no-panpot --bend-priority"
)
set_no=0
for set in "${option_sets[@]}"; do
  set_no=$((set_no + 1))
  pk_opts=() vx_opts=()
  if [[ $set == *"|"* ]]; then
    read -ra pk_opts <<<"${set%%|*}"
    read -ra vx_opts <<<"${set#*|}"
  else
    read -ra vx_opts <<<"$set"
  fi
  two=$work/two$set_no pipe=$work/pipe$set_no gym=$work/gym$set_no
  mkdir -p "$two" "$pipe" "$gym"
  "$pakturn" -q "${pk_opts[@]}" -o "$gym" "${vgms[@]}" || fail "pakturn ${pk_opts[*]} on the corpus"
  "$voxlane" -q -j 1 "${vx_opts[@]}" -o "$two" "$gym"/*.gym || fail "voxlane $set on the .gym files"
  for vgm in "${vgms[@]}"; do
    name=$(basename "${vgm%.*}")
    "$pakturn" -c "${pk_opts[@]}" "$vgm" | "$voxlane" -q -j 1 "${vx_opts[@]}" --name "$name" -o "$pipe" - ||
      fail "pipe of $name with '$set'"
  done
  # The GYM logs of the corpus through a pipe as well.
  for log in "${gyms[@]}"; do
    name=$(basename "${log%.*}")
    cp "$log" "$gym/$name.gym"
    "$voxlane" -q -j 1 "${vx_opts[@]}" -o "$two" "$gym/$name.gym" || fail "voxlane $set on $name.gym"
    "$voxlane" -q -j 1 "${vx_opts[@]}" --name "$name" -o "$pipe" - < "$log" || fail "pipe of $name.gym with '$set'"
  done
  diff -r "$two" "$pipe" >/dev/null || fail "pipe and two steps differ with '$set': $(diff -rq "$two" "$pipe" | head -3)"
  [ "$(find "$pipe" -type f | wc -l)" -ge $((${#vgms[@]} + ${#gyms[@]})) ] || fail "pipe with '$set' gave too few files"
done

# --- refusals: usage errors (status 2) that write nothing
vgm=${vgms[0]}
mkdir -p "$work/refuse"
expect_usage() {  # what, status, stdout file, stderr file
  [ "$2" -eq 2 ] || fail "$1: status $2, expected 2"
  [ ! -s "$3" ] || fail "$1: wrote to standard output"
  [ -s "$4" ] || fail "$1: no message"
}
"$pakturn" -c "$vgm" "$vgm" >"$work/o" 2>"$work/e"; expect_usage "pakturn -c with two inputs" $? "$work/o" "$work/e"
"$pakturn" -c -o "$work/refuse" "$vgm" >"$work/o" 2>"$work/e"; expect_usage "pakturn -c with -o" $? "$work/o" "$work/e"
"$voxlane" -o "$work/refuse" - <"$work/o" >"$work/o2" 2>"$work/e"; expect_usage "voxlane - without --name" $? "$work/o2" "$work/e"
"$voxlane" --name x -o "$work/refuse" "${gyms[0]}" >"$work/o2" 2>"$work/e"; expect_usage "voxlane --name without -" $? "$work/o2" "$work/e"
"$voxlane" --name x -o "$work/refuse" - "${gyms[0]}" </dev/null >"$work/o2" 2>"$work/e"; expect_usage "voxlane - with another input" $? "$work/o2" "$work/e"
"$voxlane" --name ../x -o "$work/refuse" - </dev/null >"$work/o2" 2>"$work/e"; expect_usage "voxlane --name with a folder" $? "$work/o2" "$work/e"
if command -v script >/dev/null; then
  # A terminal as standard output: script gives the command one.
  script -qec "$(printf '%q ' "$pakturn" -c "$vgm")" /dev/null >"$work/tty" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "pakturn -c on a terminal: status $status, expected 2"
  grep -q terminal "$work/tty" || fail "pakturn -c on a terminal: no message naming it"
  script -qec "$(printf '%q ' "$voxlane" --name x -o "$work/refuse" -)" /dev/null >"$work/tty" 2>&1 </dev/null
  status=$?
  [ "$status" -eq 2 ] || fail "voxlane - on a terminal: status $status, expected 2"
  grep -q terminal "$work/tty" || fail "voxlane - on a terminal: no message naming it"
fi
[ -z "$(ls "$work/refuse")" ] || fail "a refused run wrote $(ls "$work/refuse")"

# --- a failing pakturn passes nothing on, and the empty pipe is an error of its own
printf 'Vgm junk' >"$work/bad.vgm"
"$pakturn" -c "$work/bad.vgm" >"$work/o" 2>"$work/e"
status=$?
[ "$status" -eq 1 ] || fail "pakturn -c on a broken log: status $status, expected 1"
[ ! -s "$work/o" ] || fail "pakturn -c on a broken log wrote to standard output"
grep -q "Error!" "$work/e" || fail "pakturn -c on a broken log: no message on standard error"
mkdir -p "$work/empty"
"$voxlane" --name e -o "$work/empty" - </dev/null >"$work/o" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "an empty pipe: status $status, expected 1"
grep -q "standard input is empty" "$work/o" || fail "an empty pipe: message '$(cat "$work/o")'"
[ -z "$(ls "$work/empty")" ] || fail "an empty pipe wrote $(ls "$work/empty")"
if (set -o pipefail; "$pakturn" -c "$work/bad.vgm" 2>/dev/null | "$voxlane" --name e -o "$work/empty" - >/dev/null 2>&1); then
  fail "pakturn's failure is not seen through the pipe under pipefail"
fi

# --- logs cut at many points: from a pipe as from a file (same status, same files)
"$pakturn" -q --gymx -o "$work" "$corpus/mk3_fatality_small.vgm"
for whole in "$work/mk3_fatality_small.gym" "${gyms[0]}"; do
  size=$(stat -c %s "$whole")
  cuts=(1 2 3 4 5 427 428 429 430 431 $((size / 3)) $((size / 3 + 1)) $((size / 3 + 2)) $((size - 1)))
  for cut in "${cuts[@]}"; do
    ((cut > 0 && cut < size)) || continue
    d=$work/cut$cut
    mkdir -p "$d/file" "$d/pipe"
    head -c "$cut" "$whole" >"$d/part.gym"
    "$voxlane" -q -j 1 --loops 2 --tags --dac-to-wave -o "$d/file" "$d/part.gym" >/dev/null 2>&1
    s1=$?
    "$voxlane" -q -j 1 --loops 2 --tags --dac-to-wave --name part -o "$d/pipe" - <"$d/part.gym" >/dev/null 2>&1
    s2=$?
    [ "$s1" -eq "$s2" ] || fail "$(basename "$whole") cut at $cut: status $s1 from a file, $s2 from a pipe"
    diff -r "$d/file" "$d/pipe" >/dev/null || fail "$(basename "$whole") cut at $cut: the outputs differ"
    rm -rf "$d"
  done
done

echo "${#vgms[@]} VGM/VGZ and ${#gyms[@]} GYM logs, ${#option_sets[@]} option sets, $failures failures"
[ "$failures" -eq 0 ]
