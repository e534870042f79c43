#!/usr/bin/env bash
# Runs the Windows TLS test under Wine against openssl's servers on the Linux side: one whose
# certificate for localhost comes from a test authority whose revocation list cannot be reached
# (as behind a company's firewall), and one whose certificate comes from an authority nobody
# trusts.
set -euo pipefail
test_program=$1
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)"' ERR
cd "$work"

authority() { # name
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=Tactilumen $1" 2>/dev/null
}
certificate() { # name, authority
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj /CN=localhost 2>/dev/null
    printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$1.ext"
    # Nothing listens on port 1: the list is never reached.
    printf 'crlDistributionPoints=URI:http://127.0.0.1:1/tactilumen.crl\n' >>"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 2 \
        -extfile "$1.ext" 2>/dev/null
}
# Starts a server on a port it picks itself, in this shell, so that the trap stops it on every
# path; port_of prints that port once it listens. The server answers the test's one path with a
# whole HTTP answer: -www's page ends only when the connection does, which Schannel does not see
# as an end.
printf 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok' >"ok?template=x"
serve() { # certificate
    openssl s_server -accept 0 -cert "$1.pem" -key "$1.key" -HTTP >"$1.out" 2>&1 &
    pids+=($!)
}
port_of() { # certificate
    for _ in $(seq 100); do
        if grep -q '^ACCEPT ' "$1.out"; then
            grep '^ACCEPT ' "$1.out" | head -n 1 | sed 's/.*://'
            return
        fi
        sleep 0.1
    done
    echo "FAIL: openssl s_server for $1 never listened: $(cat "$1.out")" >&2
    exit 1
}

authority test-authority
authority unknown-authority
certificate trusted test-authority
certificate untrusted unknown-authority
serve trusted
serve untrusted
export TACTILUMEN_TLS_PORT=$(port_of trusted)
export TACTILUMEN_TLS_UNKNOWN_AUTHORITY_PORT=$(port_of untrusted)
export TACTILUMEN_TLS_AUTHORITY=$(winepath -w "$work/test-authority.pem")
status=0
wine "$test_program" || status=$?
# Nothing this test started may outlive it.
kill "${pids[@]}" 2>/dev/null || true
wait "${pids[@]}" 2>/dev/null || true
for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
        echo "FAIL: openssl s_server $pid still runs"
        exit 1
    fi
done
exit "$status"
