#!/usr/bin/env bash
# Signs in place, with Authenticode, every Windows program and library among the given files and
# folders (in a folder, every file in it that is one: a PE image, whatever its name), with
# osslsigncode and the PKCS#12 certificate that TACTILUMEN_SIGN_PKCS12 names. Its password is
# read from the file that TACTILUMEN_SIGN_PASSWORD_FILE names, or from TACTILUMEN_SIGN_PASSWORD.
# With TACTILUMEN_SIGN_TIMESTAMP_URL set, every signature carries a time stamp from that RFC 3161
# address, so that it stays valid after the certificate expires.
#
# The password reaches osslsigncode through a pipe: it is on no command line, in no file and in
# no output. Given in the environment, it is first taken out of it (with_password_in_memory.sh),
# before any program starts. The certificate and the password file must be outside the
# repository, where no commit can take them.
set -euo pipefail
if [ -n "${TACTILUMEN_SIGN_PASSWORD+set}" ]; then
    here=${BASH_SOURCE[0]%/*}
    [ "$here" != "${BASH_SOURCE[0]}" ] || here=.
    exec bash "$here/with_password_in_memory.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
repository=$(cd "$(dirname "$0")/../.." && pwd -P)
fail() {
    echo "Signing: $*" >&2
    exit 1
}

# A file that exists, can be read and lies outside the repository.
check_secret_file() { # path, what
    [ -f "$1" ] && [ -r "$1" ] || fail "$2 $1 is not a file that can be read"
    local path
    path=$(realpath -- "$1")
    [[ "$path/" != "$repository/"* ]] || fail "$2 $1 is inside the repository: keep it outside, where no commit can take it"
}

pkcs12=${TACTILUMEN_SIGN_PKCS12:-}
[ -n "$pkcs12" ] || fail "no certificate: TACTILUMEN_SIGN_PKCS12 names none"
check_secret_file "$pkcs12" "the certificate"
password_file=${TACTILUMEN_SIGN_PASSWORD_FILE:-}
[ -n "$password_file" ] || fail "no password for $pkcs12: set TACTILUMEN_SIGN_PASSWORD_FILE (a file holding it) or TACTILUMEN_SIGN_PASSWORD"
check_secret_file "$password_file" "the password file"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (Debian package osslsigncode)"
# Read once, whatever the number of files.
password=$(cat -- "$password_file")

stamp=()
[ -z "${TACTILUMEN_SIGN_TIMESTAMP_URL:-}" ] || stamp=(-ts "$TACTILUMEN_SIGN_TIMESTAMP_URL")
# A program or library (MZ), or a Windows Installer package (a compound file).
is_windows_image() { [ "$(head -c 2 -- "$1")" = MZ ] || [ "$(head -c 8 -- "$1" | od -An -tx1 | tr -d ' \n')" = d0cf11e0a1b11ae1 ]; }

images=()
for path in "$@"; do
    if [ -d "$path" ]; then
        while IFS= read -r -d '' file; do
            is_windows_image "$file" && images+=("$file")
        done < <(find "$path" -type f -print0 | LC_ALL=C sort -z)
    elif [ -f "$path" ] && is_windows_image "$path"; then
        images+=("$path")
    else
        fail "$path is neither a folder nor a Windows program or library"
    fi
done

log=$(mktemp)
trap 'rm -f "$log" "${signed:-}"' EXIT
for file in "${images[@]}"; do
    signed="$file.signing"
    # -h sha256: the digest every supported Windows checks.
    osslsigncode sign -pkcs12 "$pkcs12" -readpass <(printf '%s' "$password") -h sha256 -n Tactilumen "${stamp[@]}" \
        -in "$file" -out "$signed" >"$log" 2>&1 || fail "$file was not signed: $(cat "$log")"
    chmod --reference="$file" "$signed"
    mv -f "$signed" "$file"
done
if [ ${#stamp[@]} -gt 0 ]; then how="signed and time-stamped"; else how="signed, with no time stamp"; fi
echo "Authenticode: ${#images[@]} Windows programs and libraries $how"
