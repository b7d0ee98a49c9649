#!/usr/bin/env bash
# Voxelmere against the bare toolkit: every measured operation is run by a minimal direct
# toolkit program (bench/direct.cpp) and by Voxelmere through a piped dialogue that does the
# same (read the volume, run the same filter with the same settings, write the result), in
# turn, several runs each, alternating. Prints the median wall time and peak resident memory
# of both per operation and their ratios, then the sweep against single runs and the
# resident memory after 1, 3 and 20 passes.
#
# Usage: bench/run.sh [runs] [operation...]
#   runs       runs per side and operation (default 5); the operations that take well under a
#              second (load-write, gaussian, threshold) run three times as often, since one
#              run of theirs varies by more than the ratios are about
#   operation  any of: load-write replace gaussian curvature threshold confidence fastmarching
#              fuzzy demons sweep dicom minc (default: all); replace is load-write over the
#              result standing there (both sides replace it; Voxelmere syncs the new file
#              and the folder before the old one goes); dicom and minc load the
#              volume from a multi-frame DICOM file (unsigned short) or a MINC file and
#              write it out, Voxelmere reading them in its helper, the direct side (built
#              with DICOM and MINC) in process; Voxelmere's memory and CPU time there are
#              its own and its helper's added up
# Environment: VOXELMERE_BENCH_BUILD build folder (default build-bench in the checkout),
#              VOXELMERE_BENCH_WORK scratch folder, kept afterwards (default a fresh
#              one under /tmp, removed at the end),
#              VOXELMERE_BENCH_PASSES 0 to skip the pass check,
#              VOXELMERE_BENCH_OUTPUT the extension both sides write results with
#              (default .nii; e.g. .hdr or .nii.gz).
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
shift || true
all_ops=(load-write replace gaussian curvature threshold confidence fastmarching fuzzy demons sweep dicom minc)
if [ "$#" -gt 0 ]; then ops=("$@"); else ops=("${all_ops[@]}"); fi
build="${VOXELMERE_BENCH_BUILD:-$top/build-bench}"
if [ -n "${VOXELMERE_BENCH_WORK:-}" ]; then
  work="$VOXELMERE_BENCH_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d /tmp/voxelmere-bench.XXXXXX)"
  trap 'rm -rf "$work"' EXIT
fi

# --- tools, builds and the volume ------------------------------------------------------
if [ ! -x /usr/bin/time ]; then
  apt-get install -y time > /dev/null
fi
echo "Building Voxelmere in $build and the direct program in $build/direct ..." >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j3 --target voxelmere voxelmere-phantom voxelmere-formats > /dev/null
cmake -S "$top/bench" -B "$build/direct" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build/direct" -j3 > /dev/null
program="$build/voxelmere"
direct="$build/direct/voxelmere-direct"
direct_plugin="$build/direct/voxelmere-direct-plugin"

brain=/usr/share/mricron/templates/ch2.nii.gz
if [ ! -f "$brain" ]; then
  apt-get install -y mricron-data > /dev/null 2>&1 || true
fi
inputs="$work/inputs"
mkdir -p "$inputs"
if [ -f "$brain" ]; then
  cp "$brain" "$inputs/volume.nii.gz"
  volume_text="the 181 x 217 x 181 T1 brain ch2.nii.gz (mricron-data)"
  seed="110 108 90"      # white matter
  fuzzy_mean=105 fuzzy_variance=100 threshold_lower=80 threshold_upper=254
else
  "$build/voxelmere-phantom" "$inputs/phantom.nii" 181 217 181 > /dev/null
  gzip -c "$inputs/phantom.nii" > "$inputs/volume.nii.gz"
  rm "$inputs/phantom.nii"
  volume_text="a 181 x 217 x 181 phantom of voxelmere-phantom (mricron-data not installable)"
  seed="54 76 90"        # inside the brightest sphere
  fuzzy_mean=200 fuzzy_variance=100 threshold_lower=100 threshold_upper=255
fi
# The Demons run registers the volume against a copy moved by (2, 1.5, 0) mm.
"$direct" shift "$inputs/volume.nii.gz" "$inputs/moving.nii" 2 1.5 0
# The DICOM and MINC sessions run a copy of the program whose helper is measured too: a
# stand-in beside it runs the real helper under /usr/bin/time.
wrapped="$work/wrapped"
mkdir -p "$wrapped"
cp "$program" "$wrapped/voxelmere"
cp "$build/voxelmere-probe" "$wrapped/voxelmere-probe.real"
cp "$build/voxelmere-formats.so" "$wrapped/"
printf '#!/bin/sh\nexec /usr/bin/time -f "%%M %%U %%S" -a -o "$VOXELMERE_BENCH_HELPER_MEMORY" "$(dirname "$0")/voxelmere-probe.real" "$@"\n' \
  > "$wrapped/voxelmere-probe"
chmod +x "$wrapped/voxelmere-probe"
# The DICOM and MINC sessions' volumes, written by the toolkit.
"$direct_plugin" ushort "$inputs/volume.nii.gz" "$inputs/volume.dcm"
"$direct_plugin" load-write "$inputs/volume.nii.gz" "$inputs/volume.mnc"

read -r sx sy sz <<< "$seed"
stopping=1.0
fuzzy_canny="$fuzzy_mean $fuzzy_variance 1 1 0 1 1 127.5 5"

# --- the dialogues -----------------------------------------------------------------------
# At the filter menu 4 writes out, 5 proceeds, 9 reverts to the snapshot, 10 sets the
# configuration; at the segmentation menu 15 writes out and 16 proceeds; at the
# registration menu 14 writes out, 15 proceeds and 19 reverts to the snapshot.
load='volume.nii.gz\n1\n'
ext="${VOXELMERE_BENCH_OUTPUT:-.nii}"
output="out$ext"
# The result the replace runs write over (with its companion, the .img of an .hdr).
"$direct" gaussian "$inputs/volume.nii.gz" "$inputs/old$ext" 2 32
write_filter="4\n2\n$output\n"
write_segment="15\n2\n$output\n"
finish='0\n1\n'
seed_lines="$sx\n$sy\n$sz\n"

dialogue() {
  case "$1" in
    load-write|replace) printf "$load$write_filter$finish" ;;
    gaussian) printf "${load}2\n2\n2\n32\n$write_filter$finish" ;;
    curvature) printf "${load}1\n2\n5\n0.0625\n3\n$write_filter$finish" ;;
    threshold) printf "${load}5\n1\n2\n$threshold_lower\n$threshold_upper\n0\n255\n$write_segment$finish" ;;
    confidence) printf "${load}5\n8\n2\n2.5\n5\n100\n$seed_lines$write_segment$finish" ;;
    fastmarching) printf "${load}5\n7\n2\n$stopping\n1\n$seed_lines$write_segment$finish" ;;
    fuzzy) printf "${load}5\n11\n2\n%s\n$seed_lines$write_segment$finish" "$(echo $fuzzy_canny | tr ' ' '\n')" ;;
    # Pass 1 loads the volume (the automatic snapshot keeps it); pass 2 loads the moving
    # copy, assigns it as moving, reverts to the snapshot and assigns that as fixed.
    demons) printf "${load}5\n16\n15\n1\nmoving.nii\n1\n5\n16\n2\n19\n1\n12\n2\n1024\n7\n20\n1\n14\n2\n$output\n$finish" ;;
    sweep) printf "${load}2\n1\n1\n3\n1\n32\n32\n$finish" ;;
    dicom) printf "volume.dcm\n1\n$write_filter$finish" ;;
    minc) printf "volume.mnc\n1\n$write_filter$finish" ;;
    # The same three results as single runs, each written as the sweep writes it: float,
    # rescaled, under its generated name with ".hdr", with its preview.
    singles) printf "${load}10\n.hdr\n1\n1\n1\n2\n"
             for variance in 1 2 3; do printf "2\n2\n$variance\n32\n4\n1\n1\n9\n"; done
             printf "$finish" ;;
  esac
}

direct_command() {
  case "$1" in
    load-write|replace) echo "load-write volume.nii.gz $output" ;;
    gaussian) echo "gaussian volume.nii.gz $output 2 32" ;;
    curvature) echo "curvature volume.nii.gz $output 5 0.0625 3" ;;
    threshold) echo "threshold volume.nii.gz $output $threshold_lower $threshold_upper 0 255" ;;
    confidence) echo "confidence volume.nii.gz $output 2.5 5 100 $seed" ;;
    fastmarching) echo "fastmarching volume.nii.gz $output $stopping $seed" ;;
    fuzzy) echo "fuzzy volume.nii.gz $output $fuzzy_canny $seed" ;;
    demons) echo "demons volume.nii.gz moving.nii $output outDF.mha 1024 7 20 1" ;;
    sweep) echo "sweep volume.nii.gz volume.niiR1FGa 32 1 2 3" ;;
    dicom) echo "load-write volume.dcm $output" ;;
    minc) echo "load-write volume.mnc $output" ;;
  esac
}

# --- measuring ---------------------------------------------------------------------------
results="$work/results"
keep="$work/keep"
mkdir -p "$results" "$keep"

# measure LABEL SIDE: one run in a fresh folder; appends its wall time, peak memory and CPU
# time to the results.
measure() {
  local label="$1" side="$2" folder="$work/run"
  rm -rf "$folder"
  mkdir -p "$folder"
  ln -s "$inputs/volume.nii.gz" "$inputs/moving.nii" "$inputs/volume.dcm" "$inputs/volume.mnc" "$folder/"
  local -a command
  if [ "$side" = direct ]; then
    local bare="$direct"
    [[ "$label" == dicom || "$label" == minc ]] && bare="$direct_plugin"
    read -r -a command <<< "$bare $(direct_command "$label")"
    : > "$folder/dialogue"
  else
    command=("$program")
    [[ "$label" == dicom || "$label" == minc ]] && command=("$wrapped/voxelmere")
    dialogue "$label" > "$folder/dialogue"
  fi
  : > "$folder/helper-memory"
  if [ "$label" = replace ]; then
    for file in "$inputs"/old.*; do cp "$file" "$folder/out.${file##*/old.}"; done
    sync "$folder"/out.*
  fi
  local start end status=0
  start=$(date +%s%N)
  (cd "$folder" && VOXELMERE_BENCH_HELPER_MEMORY="$folder/helper-memory" \
     /usr/bin/time -f "%M %U %S" -o "$folder/memory" "${command[@]}" < "$folder/dialogue" \
     > "$folder/stdout" 2> "$folder/stderr") || status=$?
  end=$(date +%s%N)
  if [ "$status" -ne 0 ] || grep -q "Exception caught" "$folder/stderr" \
     || { [ "$label" != sweep ] && [ "$label" != singles ] && [ ! -f "$folder/$output" ]; }; then
    echo "$label ($side) failed with status $status; its folder is kept as $work/failed-$label-$side" >&2
    tail -5 "$folder/stderr" >&2
    rm -rf "$work/failed-$label-$side"
    mv "$folder" "$work/failed-$label-$side"
    return 1
  fi
  # milliseconds, peak kilobytes, CPU seconds (user + system), a measured helper's added
  local helper
  helper=$(awk '$1 ~ /^[0-9]+$/ { m += $1; c += $2 + $3 } END { print m + 0, c + 0 }' "$folder/helper-memory")
  echo "$(( (end - start) / 1000000 )) $(tail -1 "$folder/memory" | awk -v h="$helper" '{ split(h, p, " "); print $1 + p[1], $2 + $3 + p[2] }')" >> "$results/$label.$side"
  if [ -f "$folder/$output" ] && [ ! -f "$keep/$label.$side$ext" ]; then
    # the result with its companion (the .img of an .hdr), not its preview
    for file in "$folder"/out.*; do
      [[ "$file" == *.jpg ]] || mv "$file" "$keep/$label.$side.${file##*/out.}"
    done
  fi
  if [ "$label" = sweep ] && [ ! -f "$keep/sweep.$side.hdr" ]; then
    mv "$folder/volume.niiR1FGa3_32_.hdr" "$keep/sweep.$side.hdr"
    mv "$folder/volume.niiR1FGa3_32_.img" "$keep/sweep.$side.img"
  fi
}

# median COLUMN FILE
median() {
  awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# fastest FILE: the shortest wall time, the least disturbed by other load on the machine
fastest() {
  sort -n "$1" | head -1 | awk '{ print $1 }'
}

echo "Volume: $volume_text; $runs runs per side; work folder $work" >&2
failed=()
short_ops=" load-write replace gaussian threshold dicom minc "
for ((run = 1; run <= 3 * runs; ++run)); do
  for op in "${ops[@]}"; do
    [[ " ${failed[*]-} " == *" $op "* ]] && continue
    (( run > runs )) && [[ "$short_ops" != *" $op "* ]] && continue
    if (( run % 2 )); then sides=(direct program); else sides=(program direct); fi
    for side in "${sides[@]}"; do
      measure "$op" "$side" || { failed+=("$op"); break; }
    done
    if [ "$op" = sweep ] && [[ " ${failed[*]-} " != *" sweep "* ]]; then
      measure singles program || failed+=(sweep)
    fi
  done
  echo "run $run of $((3 * runs)) done" >&2
done

# --- the table -----------------------------------------------------------------------------
printf '\nMachine: %s cores (nproc); volume: %s; median of %s runs each (%s for load-write, replace, gaussian, threshold, dicom and minc).\n\n' \
  "$(nproc)" "$volume_text" "$runs" "$((3 * runs))"
printf '| operation | direct s | Voxelmere s | time ratio | direct MB | Voxelmere MB | memory ratio | CPU time ratio | fastest-run time ratio | max voxel difference |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for op in "${ops[@]}"; do
  if [[ " ${failed[*]-} " == *" $op "* ]]; then
    printf '| %s | failed | | | | | | | | |\n' "$op"
    continue
  fi
  dt=$(median "$results/$op.direct" 1); pt=$(median "$results/$op.program" 1)
  dm=$(median "$results/$op.direct" 2); pm=$(median "$results/$op.program" 2)
  dc=$(median "$results/$op.direct" 3); pc=$(median "$results/$op.program" 3)
  df=$(fastest "$results/$op.direct"); pf=$(fastest "$results/$op.program")
  difference="-"
  if [ -f "$keep/$op.direct$ext" ]; then
    difference=$("$direct" compare "$keep/$op.direct$ext" "$keep/$op.program$ext")
  elif [ -f "$keep/$op.direct.hdr" ]; then
    difference=$("$direct" compare "$keep/$op.direct.hdr" "$keep/$op.program.hdr")
  fi
  awk -v op="$op" -v dt="$dt" -v pt="$pt" -v dm="$dm" -v pm="$pm" -v dc="$dc" -v pc="$pc" -v df="$df" -v pf="$pf" -v d="$difference" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.3f | %.1f | %.1f | %.3f | %.3f | %.3f | %s |\n", op, dt / 1000, pt / 1000, pt / dt, dm / 1024, pm / 1024, pm / dm, pc / dc, pf / df, d }'
done
if [[ " ${ops[*]} " == *" sweep "* ]] && [[ " ${failed[*]-} " != *" sweep "* ]]; then
  st=$(median "$results/sweep.program" 1); sm=$(median "$results/sweep.program" 2)
  ot=$(median "$results/singles.program" 1); om=$(median "$results/singles.program" 2)
  awk -v st="$st" -v ot="$ot" -v sm="$sm" -v om="$om" 'BEGIN {
    printf "\nSweep of 3 Gaussian combinations against 3 single runs with the same writes, both in Voxelmere:\n"
    printf "sweep %.2f s, %.1f MB; single runs %.2f s, %.1f MB; time ratio %.3f, memory ratio %.3f\n", st / 1000, sm / 1024, ot / 1000, om / 1024, st / ot, sm / om }'
fi

# --- resident memory across passes ---------------------------------------------------------
# passes N SNAPSHOT: Voxelmere runs N passes of load, Gaussian, write-out; with SNAPSHOT 1
# each pass also takes a snapshot of its volume. Prints the resident and the peak memory
# (kB) once the last pass has written its result.
passes() {
  local count="$1" snapshot="$2" folder="$work/passes" pass
  rm -rf "$folder"
  mkdir -p "$folder"
  ln -s "$inputs/volume.nii.gz" "$folder/"
  mkfifo "$folder/input"
  (cd "$folder" && exec "$program" < input > stdout 2> stderr) &
  local pid=$!
  exec 3> "$folder/input"
  for ((pass = 1; pass <= count; ++pass)); do
    printf "$load" >&3
    [ "$snapshot" = 1 ] && printf '8\n' >&3
    printf "2\n2\n2\n32\n$write_filter" >&3
    (( pass < count )) && printf '5\n16\n15\n1\n' >&3
  done
  local waited=0
  while [ "$(grep -c "Image Written" "$folder/stdout" 2> /dev/null || true)" -lt "$count" ] && ((waited < 3000)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 0.5
  awk '/^VmRSS/ { resident = $2 } /^VmHWM/ { peak = $2 } END { print resident, peak }' "/proc/$pid/status"
  printf "$finish" >&3
  exec 3>&-
  wait "$pid" || true
}

if [ "${VOXELMERE_BENCH_PASSES:-1}" != 0 ]; then
  # Without a snapshot per pass, the automatic snapshot keeps the first pass's volume and the
  # operation input keeps the last operation's input, as they are meant to: from the second
  # pass on resident memory holds one volume more than after the first, and so does the peak
  # from the third (while a pass loads, the previous result is still the scratch image).
  printf '\nVoxelmere memory after N passes of load, Gaussian, write-out (MB, at the menu after the last write):\n\n'
  printf '| passes | resident | peak | resident, snapshot per pass | peak, snapshot per pass |\n'
  printf '|---:|---:|---:|---:|---:|\n'
  for count in 1 3 20; do
    read -r ra pa <<< "$(passes "$count" 0)"
    read -r rs ps <<< "$(passes "$count" 1)"
    awk -v n="$count" -v ra="$ra" -v pa="$pa" -v rs="$rs" -v ps="$ps" 'BEGIN {
      printf "| %d | %.1f | %.1f | %.1f | %.1f |\n", n, ra / 1024, pa / 1024, rs / 1024, ps / 1024 }'
  done
fi
[ "${#failed[@]}" -eq 0 ]
