#!/usr/bin/env bash
# --stems on the whole corpus and its time on a long song.
#   bench/stems.sh [BUILD_DIR] [CORPUS_DIR] [SONG]
# 1. The null test on every corpus log, uncut: one line per song with the residual of the
#    stems' sum against libgme playing the whole log (tests/stems_null.py, -50 dB floor).
# 2. Time on SONG (default vgmmaker_singularity.vgm, 189 s, ten stems): the CPU of one
#    libgme rendering of the whole log (the test tool gme_render) times the stems written,
#    against the CPU of voxlane --stems -j 1, and the wall time of -j 2 against that CPU.
# Other jobs on the machine make the wall time an upper bound; the load average is printed.
# STEMS_CUT=SECONDS keeps only each log's first SECONDS in step 1, for a quicker pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
corpus=${2:-$root/../shared/corpus}
song=${3:-vgmmaker_singularity.vgm}
voxlane=$build/voxlane/voxlane
pakturn=$build/pakturn/pakturn
render=$build/tests/gme_render

echo "== null test, whole corpus (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
status=0
/usr/bin/python3 "$root/tests/stems_null.py" "$voxlane" "$pakturn" "$corpus" ${STEMS_CUT:+--cut "$STEMS_CUT"} all ||
  status=$?

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$pakturn" -q -o "$work" "$corpus/$song"
gym=$work/${song%.*}.gym
seconds=$(/usr/bin/python3 - "$gym" <<'EOF'
import sys
d = open(sys.argv[1], "rb").read()
at = 428 if d[:4] == b"GYMX" else 0
frames = 0
while at < len(d):
    c = d[at]
    frames += c == 0
    at += {0: 1, 1: 3, 2: 3, 3: 2}.get(c, 2)
print(f"{frames / 60:.3f}")
EOF
)
cpu() { awk '{ printf "%.2f", $1 + $2 }' "$1"; }
echo "== time, $song ($seconds s; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
/usr/bin/time -f "%U %S %e" -o "$work/one" "$render" "$gym" "$work/mix.wav" "$seconds"
mkdir "$work/j1" "$work/j2"
/usr/bin/time -f "%U %S %e" -o "$work/t1" "$voxlane" -q --stems -j 1 -o "$work/j1" "$gym"
/usr/bin/time -f "%U %S %e" -o "$work/t2" "$voxlane" -q --stems -j 2 -o "$work/j2" "$gym"
stems=$(find "$work/j1" -name '*.wav' | wc -l)
one=$(cpu "$work/one")
j1=$(cpu "$work/t1")
j2cpu=$(cpu "$work/t2")
j2wall=$(awk '{ print $3 }' "$work/t2")
awk -v one="$one" -v n="$stems" -v j1="$j1" -v j2cpu="$j2cpu" -v wall="$j2wall" 'BEGIN {
  budget = one * n * 1.1
  printf "one libgme rendering: %.2f s CPU; %d stems: budget %.2f s CPU (+10 %%)\n", one, n, budget
  printf "voxlane --stems -j 1: %.2f s CPU (%.2f x the renderings) %s\n", j1, j1 / (one * n), (j1 <= budget ? "met" : "NOT MET")
  printf "voxlane --stems -j 2: %.2f s CPU, %.2f s wall = %.2f x its CPU (goal <= 0.6) %s\n", j2cpu, wall, wall / j2cpu,
         (wall <= 0.6 * j2cpu ? "met" : "NOT MET")
}'
exit $status
