#!/usr/bin/env bash
# The Windows build's signing password reaches osslsigncode alone: scripts/windows/build.sh and
# packaging/windows/sign.sh, copied into a repository of their own, run with stand-ins for the
# toolchain's script, cmake and osslsigncode on PATH. Each stand-in keeps its environment and looks
# for the password in the environment of every process it may read while it runs; cmake's build
# signs a file as the real build's installer step does.
# - Given in TACTILUMEN_SIGN_PASSWORD: in no environment, read by osslsigncode whole, and its
#   private file gone once the build ends, when it fails as well;
# - given by a file: the same, from that file;
# - given both ways: refused before anything runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

repo=$work/repo
mkdir -p "$repo/scripts/windows" "$repo/packaging/windows" "$work/bin"
cp "$root/scripts/windows/build.sh" "$repo/scripts/windows/"
cp "$root/packaging/windows/sign.sh" "$repo/packaging/windows/"
touch "$work/signer.p12"
printf 'MZ, a program to sign' >"$work/program.exe"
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
    stat -c %a "\$TACTILUMEN_SIGN_PASSWORD_FILE" >"$work/mode" 2>/dev/null || true
    TACTILUMEN_SIGN_PKCS12="$work/signer.p12" bash "$repo/packaging/windows/sign.sh" "$work/program.exe"
    [ ! -e "$work/fail-build" ]
else
    bash "$work/look.sh" cmake-configure
    mkdir -p build-windows && touch build-windows/CMakeCache.txt
fi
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

build() { # environment settings...: the build's output in $work/output, its status in $work/status
    rm -rf "$work/env" "$work/found" "$work/read" "$work/mode" "$repo/build-windows"
    mkdir "$work/env"
    touch "$work/found"
    status=0
    env PATH="$work/bin:$PATH" "$@" bash "$repo/scripts/windows/build.sh" >"$work/output" 2>&1 || status=$?
}
expect_password_to_osslsigncode_alone() { # what
    local name
    for name in toolchain cmake-configure cmake-build osslsigncode; do
        [ -f "$work/env/$name" ] || fail "$1: $name did not run: $(cat "$work/output")"
    done
    if grep -lF -f "$work/wanted" "$work/env/"*; then fail "$1: the password is in the environment of the above"; fi
    [ ! -s "$work/found" ] || fail "$1: the password is in the environment of $(cat "$work/found")"
    cmp -s "$work/read" "$work/wanted" || fail "$1: osslsigncode read '$(cat "$work/read")'"
    if grep -F -f "$work/wanted" "$work/output"; then fail "$1: the password is in the build's output"; fi
}
private_file() { sed -n 's/^TACTILUMEN_SIGN_PASSWORD_FILE=//p' "$work/env/cmake-build"; }

build TACTILUMEN_SIGN_PASSWORD="$password"
[ "$status" -eq 0 ] || fail "the build failed: $(cat "$work/output")"
expect_password_to_osslsigncode_alone "given in the environment"
file=$(private_file)
[ -n "$file" ] || fail "the build was given no password file"
[ "$(cat "$work/mode")" = 600 ] || fail "the password file could be read by others: mode $(cat "$work/mode")"
[ ! -e "$file" ] && [ ! -e "$(dirname "$file")" ] || fail "the password file is left after the build: $file"

touch "$work/fail-build"
build TACTILUMEN_SIGN_PASSWORD="$password"
rm "$work/fail-build"
[ "$status" -ne 0 ] || fail "a failed build succeeded"
expect_password_to_osslsigncode_alone "a failed build"
[ ! -e "$(private_file)" ] || fail "the password file is left after a failed build"

printf '%s\n' "$password" >"$work/password-file"
build TACTILUMEN_SIGN_PASSWORD_FILE="$work/password-file"
[ "$status" -eq 0 ] || fail "the build with a password file failed: $(cat "$work/output")"
expect_password_to_osslsigncode_alone "given by a file"
[ "$(private_file)" = "$work/password-file" ] || fail "the build signed from $(private_file), not the file given"

build TACTILUMEN_SIGN_PASSWORD="$password" TACTILUMEN_SIGN_PASSWORD_FILE="$work/password-file"
[ "$status" -ne 0 ] && grep -q "the password is given twice" "$work/output" \
    || fail "a password given twice was taken: $status, $(cat "$work/output")"
[ ! -e "$work/env/toolchain" ] || fail "a password given twice still started the build"
echo "PASS"
