#!/usr/bin/env bash
# The release archives, made by cpack as a release is: the program's holds the program's files
# (its helpers, which load the reader library, among them) and no reader library, so that it can never pass the simulator off
# as a real reader; the simulator's
# holds exactly the simulator's files. Every entry sits under the given top folder (none on
# Windows), so that the simulator's unpack into the program's folder.
set -euo pipefail
cmake=$1 cpack=$2 cpack_config=$3 program_archive=$4 simulator_archive=$5 top=$6 programs=$7 # programs: by ","
shift 7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cpack" --config "$cpack_config" -B "$work" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
files_of() { # archive: its files, relative to the top folder
    local entries
    entries=$("$cmake" -E tar tf "$work/$1") || fail "$1 was not made"
    while read -r entry; do
        [[ "$entry" == "$top"* ]] || fail "$1 holds $entry outside $top"
    done <<<"$entries"
    grep -v '/$' <<<"$entries" | sed "s|^$top||" | LC_ALL=C sort
}

program_files=$(files_of "$program_archive")
for program in ${programs//,/ }; do
    grep -qx "$program" <<<"$program_files" || fail "$program_archive holds no $program: $program_files"
done
if grep -q -e '^libcidbio\.' -e '^cidbio-sim' <<<"$program_files"; then
    fail "$program_archive holds the simulator: $program_files"
fi
simulator_files=$(files_of "$simulator_archive")
[ "$simulator_files" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ] || fail "$simulator_archive holds: $simulator_files"
echo "PASS"
