#!/usr/bin/env bash
# The Windows build's signing password reaches osslsigncode alone: scripts/windows/build.sh,
# packaging/windows/sign.sh, with_password_in_memory.sh and the cmake scripts that sign, copied into
# a repository of their own, run with stand-ins for the toolchain's script, cmake, cpack and
# osslsigncode on PATH. Each stand-in keeps its environment and looks for the password in the
# environment of every process it may read while it runs; cmake's build signs a file as the real
# build's installer step does, and cpack runs the real script that signs the archives' files.
# - Given in TACTILUMEN_SIGN_PASSWORD: in no environment, read by osslsigncode whole, held in a
#   file that no folder names and gone once the build ends, when it fails as well, and when the
#   build is killed (SIGKILL): nothing of it is left in a file, nor held open by a process;
# - the archives (build.sh --archives, cpack): the same; cpack given the password in its own
#   environment, where it would stay, refuses to sign and says how;
# - given by a file: the same, from that file;
# - given both ways: refused before anything runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
real_cmake=$(command -v cmake)
work=$(mktemp -d)
trap 'kill -KILL ${build_pid:-} 2>/dev/null || true; [ ! -p "$work/go-on" ] || echo >"$work/go-on"; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

repo=$work/repo
mkdir -p "$repo/scripts/windows" "$repo/packaging/windows" "$repo/cmake" "$work/bin" "$work/staged" "$work/tmp"
cp "$root/scripts/windows/build.sh" "$repo/scripts/windows/"
cp "$root/packaging/windows/sign.sh" "$root/packaging/windows/with_password_in_memory.sh" "$repo/packaging/windows/"
cp "$root/cmake/SignWindowsArchives.cmake" "$root/cmake/SignWindowsFiles.cmake" "$repo/cmake/"
touch "$work/signer.p12"
printf 'MZ, a program to sign' >"$work/program.exe"
printf 'MZ, a program of the archives' >"$work/staged/archived.exe"
password="senha $(openssl rand -hex 12)"
printf '%s' "$password" >"$work/wanted" # what the stand-ins look for, from outside any environment

# Keeps the stand-in's environment as `name`, and the processes whose environment holds the password.
cat >"$work/look.sh" <<EOF
env >"$work/env/\$1"
grep -lasF -f "$work/wanted" /proc/[0-9]*/environ >>"$work/found" || true
EOF
cat >"$repo/scripts/windows/toolchain.sh" <<EOF
bash "$work/look.sh" toolchain
EOF
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
if [ "\$1" = --build ]; then
    bash "$work/look.sh" cmake-build
    stat -L -c %a "\$TACTILUMEN_SIGN_PASSWORD_FILE" >"$work/mode" 2>/dev/null || true
    readlink "\$TACTILUMEN_SIGN_PASSWORD_FILE" >"$work/target" 2>/dev/null || true
    stat -L -c %d:%i "\$TACTILUMEN_SIGN_PASSWORD_FILE" >"$work/inode" 2>/dev/null || true
    if [ -e "$work/hold-build" ]; then # until the test, which kills the build meanwhile, goes on
        touch "$work/building"
        read -r _ <"$work/go-on"
    fi
    TACTILUMEN_SIGN_PKCS12="$work/signer.p12" bash "$repo/packaging/windows/sign.sh" "$work/program.exe"
    [ ! -e "$work/fail-build" ]
else
    bash "$work/look.sh" cmake-configure
    mkdir -p build-windows && touch build-windows/CMakeCache.txt
fi
EOF
# As cpack runs its script once it has staged the archives' files.
cat >"$work/bin/cpack" <<EOF
#!/usr/bin/env bash
bash "$work/look.sh" cpack
exec "$real_cmake" -DCPACK_TACTILUMEN_SIGN_PKCS12="$work/signer.p12" -DCPACK_TACTILUMEN_SIGN_TIMESTAMP_URL= \\
    -DCPACK_TEMPORARY_DIRECTORY="$work/staged" -P "$repo/cmake/SignWindowsArchives.cmake"
EOF
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
bash "$work/look.sh" osslsigncode
while [ \$# -gt 0 ]; do
    case \$1 in
    -readpass) cat "\$2" >"$work/read" ;;
    -in) input=\$2 ;;
    -out) output=\$2 ;;
    esac
    shift
done
cp "\$input" "\$output"
EOF
chmod +x "$work/bin/"*

build() { # environment settings... [--archives]: the build's output in $work/output, its status in $work/status
    rm -rf "$work/env" "$work/found" "$work/read" "$work/mode" "$work/target" "$work/inode" "$repo/build-windows"
    mkdir "$work/env"
    touch "$work/found"
    local arguments=()
    if [ "${!#}" = --archives ]; then
        arguments=(--archives)
        set -- "${@:1:$#-1}"
    fi
    status=0
    env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" "$@" bash "$repo/scripts/windows/build.sh" "${arguments[@]}" \
        >"$work/output" 2>&1 || status=$?
}
expect_password_to_osslsigncode_alone() { # what, the stand-ins that must have run...
    local what=$1 name
    shift
    for name in "$@"; do
        [ -f "$work/env/$name" ] || fail "$what: $name did not run: $(cat "$work/output")"
    done
    if grep -lF -f "$work/wanted" "$work/env/"*; then fail "$what: the password is in the environment of the above"; fi
    [ ! -s "$work/found" ] || fail "$what: the password is in the environment of $(cat "$work/found")"
    cmp -s "$work/read" "$work/wanted" || fail "$what: osslsigncode read '$(cat "$work/read" 2>/dev/null)'"
    if grep -F -f "$work/wanted" "$work/output"; then fail "$what: the password is in the build's output"; fi
}
private_file() { sed -n 's/^TACTILUMEN_SIGN_PASSWORD_FILE=//p' "$work/env/cmake-build"; }
# The password held by the build: a file that no folder names, its owner's alone, gone with the build.
expect_held_in_memory() { # what
    local file
    file=$(private_file)
    [ -n "$file" ] || fail "$1: the build was given no password file"
    [ "$(cat "$work/mode")" = 600 ] || fail "$1: the password file could be read by others: mode $(cat "$work/mode")"
    [[ "$(cat "$work/target")" == /dev/shm/*" (deleted)" ]] || fail "$1: the password is in a file named $(cat "$work/target")"
    [ ! -e "$file" ] && [ ! -e "$(dirname "$file")" ] || fail "$1: the password file is left after the build: $file"
    [ -z "$(ls -A "$work/tmp")" ] || fail "$1: the build left $(ls -A "$work/tmp") in its temporary folder"
}
build_stages=(toolchain cmake-configure cmake-build osslsigncode)

build TACTILUMEN_SIGN_PASSWORD="$password"
[ "$status" -eq 0 ] || fail "the build failed: $(cat "$work/output")"
expect_password_to_osslsigncode_alone "given in the environment" "${build_stages[@]}"
expect_held_in_memory "given in the environment"

touch "$work/fail-build"
build TACTILUMEN_SIGN_PASSWORD="$password"
rm "$work/fail-build"
[ "$status" -ne 0 ] || fail "a failed build succeeded"
expect_password_to_osslsigncode_alone "a failed build" "${build_stages[@]}"
expect_held_in_memory "a failed build"

# Killed while it builds: nothing is left that holds the password, in a file or in a process,
# and the build's programs that outlive it can no longer sign.
rm -rf "$work/env" "$work/found" "$work/read" "$work/building" "$work/inode" "$repo/build-windows"
mkdir "$work/env"
touch "$work/found" "$work/hold-build"
mkfifo "$work/go-on"
env PATH="$work/bin:$PATH" TMPDIR="$work/tmp" TACTILUMEN_SIGN_PASSWORD="$password" \
    bash "$repo/scripts/windows/build.sh" >"$work/output" 2>&1 &
build_pid=$!
for _ in $(seq 600); do
    [ ! -e "$work/building" ] || break
    kill -0 "$build_pid" 2>/dev/null || fail "the build to be killed ended first: $(cat "$work/output")"
    sleep 0.1
done
[ -e "$work/building" ] || fail "the build to be killed did not start building"
held=$(cat "$work/inode")
[ -n "$held" ] || fail "the build to be killed had no password file"
kill -KILL "$build_pid"
wait "$build_pid" 2>/dev/null || true
build_pid=
echo >"$work/go-on" # the build's cmake, which outlived it, goes on and tries to sign
rm -f "$work/hold-build" "$work/go-on"
if grep -rlF -f "$work/wanted" "$work/tmp" /dev/shm 2>/dev/null; then fail "a killed build left the password in the above"; fi
[ -z "$(ls -A "$work/tmp")" ] || fail "a killed build left $(ls -A "$work/tmp") in its temporary folder"
while read -r fd; do
    [ "$(stat -L -c %d:%i "$fd" 2>/dev/null)" != "$held" ] || fail "a killed build's password is still held open by $fd"
done < <(find /proc/[0-9]*/fd -lname '/dev/shm/*' 2>/dev/null)
[ ! -e "$work/read" ] || fail "a program outliving the killed build still read the password: $(cat "$work/read")"
[ ! -s "$work/found" ] || fail "a killed build: the password is in the environment of $(cat "$work/found")"

# The archives, made by the build: as the installer's files.
build TACTILUMEN_SIGN_PASSWORD="$password" --archives
[ "$status" -eq 0 ] || fail "the build of the archives failed: $(cat "$work/output")"
expect_password_to_osslsigncode_alone "the archives" "${build_stages[@]}" cpack
expect_held_in_memory "the archives"
grep -q "Authenticode: 1 Windows programs and libraries" "$work/output" || fail "the archives were not signed: $(cat "$work/output")"

# cpack run by hand with the password in its environment, where it would stay as long as cpack
# runs: nothing is signed, nothing gets the password, and the way that keeps it out is named.
rm -rf "$work/env" "$work/found" "$work/read"
mkdir "$work/env"
touch "$work/found"
status=0
(cd "$work" && env PATH="$work/bin:$PATH" TACTILUMEN_SIGN_PASSWORD="$password" cpack) >"$work/output" 2>&1 || status=$?
[ "$status" -ne 0 ] && grep -q "build.sh" "$work/output" && grep -q "TACTILUMEN_SIGN_PASSWORD_FILE" "$work/output" \
    || fail "cpack given the password in its environment: $status, $(cat "$work/output")"
[ ! -e "$work/env/osslsigncode" ] && [ ! -e "$work/read" ] || fail "cpack given the password in its environment signed"

printf '%s\n' "$password" >"$work/password-file"
build TACTILUMEN_SIGN_PASSWORD_FILE="$work/password-file" --archives
[ "$status" -eq 0 ] || fail "the build with a password file failed: $(cat "$work/output")"
expect_password_to_osslsigncode_alone "given by a file" "${build_stages[@]}" cpack
[ "$(private_file)" = "$work/password-file" ] || fail "the build signed from $(private_file), not the file given"

build TACTILUMEN_SIGN_PASSWORD="$password" TACTILUMEN_SIGN_PASSWORD_FILE="$work/password-file"
[ "$status" -ne 0 ] && grep -q "the password is given twice" "$work/output" \
    || fail "a password given twice was taken: $status, $(cat "$work/output")"
[ ! -e "$work/env/toolchain" ] || fail "a password given twice still started the build"
echo "PASS"
