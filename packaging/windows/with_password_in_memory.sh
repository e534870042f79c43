#!/usr/bin/env bash
# Runs a command that signs the Windows release (`with_password_in_memory.sh COMMAND [ARG...]`),
# the signing password given in TACTILUMEN_SIGN_PASSWORD, so that it reaches no file and no
# environment that outlives the signing: a process keeps its first environment for as long as it
# runs (`unset` does not clear /proc/PID/environ, which its owner's other programs read), so this
# script starts itself again at once without it, and holds it in a file in memory that no folder
# names (made in /dev/shm and unlinked before the password goes in), on a descriptor of its own.
# The command runs without that descriptor and finds the password as
# TACTILUMEN_SIGN_PASSWORD_FILE=/proc/PID/fd/N, which packaging/windows/sign.sh reads as it
# signs: the file goes with this process however it ends, SIGKILL included. Without
# TACTILUMEN_SIGN_PASSWORD the command runs as it is.
set -euo pipefail
fail() {
    echo "Signing: $*" >&2
    exit 1
}

if [ -n "${TACTILUMEN_SIGN_PASSWORD+set}" ]; then
    # Out of the environment before anything starts that would inherit it.
    password=$TACTILUMEN_SIGN_PASSWORD
    unset TACTILUMEN_SIGN_PASSWORD
    [ -z "${TACTILUMEN_SIGN_PASSWORD_FILE:-}" ] \
        || fail "the password is given twice: set TACTILUMEN_SIGN_PASSWORD_FILE or TACTILUMEN_SIGN_PASSWORD, not both"
    [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] \
        || fail "/dev/shm is no file system in memory, where the password given in TACTILUMEN_SIGN_PASSWORD would be held: give it in a file, TACTILUMEN_SIGN_PASSWORD_FILE"
    secret=$(umask 077 && mktemp /dev/shm/tactilumen-sign.XXXXXXXX)
    exec {held}<>"$secret"
    rm -f -- "$secret"
    printf '%s' "$password" >&"$held" # a built-in: on no command line
    unset password
    TACTILUMEN_SIGN_PASSWORD_HELD=$held exec bash "$0" "$@"
fi
if [ -n "${TACTILUMEN_SIGN_PASSWORD_HELD:-}" ]; then
    held=$TACTILUMEN_SIGN_PASSWORD_HELD
    unset TACTILUMEN_SIGN_PASSWORD_HELD
    status=0
    TACTILUMEN_SIGN_PASSWORD_FILE=/proc/$$/fd/$held "$@" {held}<&- || status=$?
    exit "$status"
fi
exec "$@"
