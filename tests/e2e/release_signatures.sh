#!/usr/bin/env bash
# The release signed with a throw-away code-signing certificate, made as the build makes it:
# - the installer's files, the installer, the Windows Installer package with the DLL of its
#   actions, and the archives' files (program and simulator) are each signed with that
#   certificate, every program and library among them; the installer's and the package's with a
#   time stamp from the time-stamping address they were given, the archives', given none,
#   without one;
# - the password (given by a file for the installer, by a variable for the archives, which
#   scripts/windows/build.sh hands on as a file in memory) is in no output; cpack given it in its
#   own environment, where it would stay, signs nothing and says how to give it;
# - made without a certificate, none of those files carries a signature, and each of the two
#   steps says once that the release is unsigned.
# Leaves the signed installer and the authority that checks it in OUT, for the installer test,
# which checks the uninstaller that the installer writes.
set -euo pipefail
cmake=$1 cpack=$2 cpack_config=$3 build_dir=$4 make_installer=$5 makensis=$6 nsi=$7 icon=$8 version=$9
out=${10}
make_msi=${11} wixl=${12} msibuild=${13} wxs=${14} msi_actions=${15}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'kill ${tsa_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
setup_name=Tactilumen-$version-windows-x64-setup.exe
msi_name=Tactilumen-$version-windows-x64.msi
archive_names=("Tactilumen-$version-windows-x64.zip" "Tactilumen-$version-windows-x64-simulator.zip")

# The throw-away authority, its code-signing certificate and its time-stamping one.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.crt" -days 2 \
    -subj "/CN=Autoridade de teste do Tactilumen" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign 2>/dev/null
issue() { # name, subject, extended key usage
    openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj "$2" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\n' "$3" >"$work/$1.ext"
    openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
        -extfile "$work/$1.ext" -out "$work/$1.crt" 2>/dev/null
}
signer="Tactilumen Sistemas (teste)"
issue signer "/CN=$signer" codeSigning
issue tsa "/CN=Carimbo de tempo de teste" timeStamping
password=$(openssl rand -hex 16)
(umask 077 && printf '%s\n' "$password" >"$work/password")
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.crt" -certfile "$work/ca.crt" \
    -passout file:"$work/password" -out "$work/signer.p12"

coproc TSA { exec python3 "$here/timestamp_server.py" "$work/tsa.crt" "$work/tsa.key" "$work"; }
tsa_pid=$TSA_PID
read -r port <&"${TSA[0]}" || fail "the time-stamping server did not start"

make_installer() { # folder, signing settings...: folder/setup and its log, from folder/stage
    local folder=$1
    shift
    "$cmake" -DBUILD_DIR="$build_dir" -DSTAGE="$folder/stage" -DMAKENSIS="$makensis" -DSCRIPT="$nsi" \
        -DVERSION="$version" -DICON="$icon" -DOUTPUT="$folder/$setup_name" -DCOMPRESSOR=none -DSAY_IF_UNSIGNED=ON "$@" \
        -P "$make_installer" >"$folder/installer.log" 2>&1 || fail "the installer was not made: $(cat "$folder/installer.log")"
}
make_msi() { # folder, signing settings...: folder/msi from the installer's files in folder/stage
    local folder=$1
    shift
    "$cmake" -DSTAGE="$folder/stage" -DWIXL="$wixl" -DMSIBUILD="$msibuild" -DSOURCE="$wxs" -DVERSION="$version" \
        -DICON="$icon" -DACTIONS="$msi_actions" -DOUTPUT="$folder/$msi_name" "$@" -P "$make_msi" >"$folder/msi.log" 2>&1 \
        || fail "the package was not made: $(cat "$folder/msi.log")"
}
make_archives() { # folder, certificate[, what runs cpack...]: the archives in folder/archives, unpacked in folder/archives/files
    local folder=$1 certificate=$2 archive
    shift 2
    "$@" "$cpack" --config "$cpack_config" -B "$folder/archives" -D CPACK_TACTILUMEN_SIGN_PKCS12="$certificate" \
        -D CPACK_TACTILUMEN_SIGN_TIMESTAMP_URL= >"$folder/archives.log" 2>&1 || fail "cpack: $(cat "$folder/archives.log")"
    for archive in "${archive_names[@]}"; do
        mkdir -p "$folder/archives/files/${archive%.zip}"
        (cd "$folder/archives/files/${archive%.zip}" && "$cmake" -E tar xf "$folder/archives/$archive") \
            || fail "$archive was not made"
    done
}
mkdir -p "$work/signed" "$work/unsigned"
TACTILUMEN_SIGN_PASSWORD_FILE="$work/password" make_installer "$work/signed" \
    -DSIGN_PKCS12="$work/signer.p12" -DSIGN_TIMESTAMP_URL="http://127.0.0.1:$port"
TACTILUMEN_SIGN_PASSWORD_FILE="$work/password" make_msi "$work/signed" \
    -DSIGN_PKCS12="$work/signer.p12" -DSIGN_TIMESTAMP_URL="http://127.0.0.1:$port"
# As scripts/windows/build.sh --archives runs cpack.
TACTILUMEN_SIGN_PASSWORD=$password make_archives "$work/signed" "$work/signer.p12" \
    bash "$here/../../packaging/windows/with_password_in_memory.sh"
status=0
TACTILUMEN_SIGN_PASSWORD=$password "$cpack" --config "$cpack_config" -B "$work/refused" \
    -D CPACK_TACTILUMEN_SIGN_PKCS12="$work/signer.p12" >"$work/refused.log" 2>&1 || status=$?
[ "$status" -ne 0 ] && grep -q "TACTILUMEN_SIGN_PASSWORD_FILE" "$work/refused.log" \
    || fail "cpack given the password in its environment: $status, $(cat "$work/refused.log")"
! ls "$work/refused/"*.zip 2>/dev/null || fail "cpack given the password in its environment made the archives"
make_installer "$work/unsigned"
make_msi "$work/unsigned"
make_archives "$work/unsigned" ""

# What osslsigncode finds in a file: "unsigned", "signed" or "signed, stamped", the signature
# checked against the throw-away authority and naming its certificate; anything else as it says.
signature() {
    local report status=0
    report=$(osslsigncode verify -CAfile "$work/ca.crt" -TSA-CAfile "$work/ca.crt" -in "$1" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
        # osslsigncode's words for a program or library with none, and for a package.
        if [[ "$report" == *"No signature found"* || "$report" == *"MSI file has no signature"* ]]; then echo unsigned; else echo "not verified: ${report//$'\n'/ }"; fi
    elif [[ "$report" != *"Signature verification: ok"* || "$report" != *"Subject: /CN=$signer"* ]]; then
        echo "not by the test's certificate: ${report//$'\n'/ }"
    elif [[ "$report" == *"Timestamp Server Signature verification: ok"* ]]; then
        echo "signed, stamped"
    else
        echo signed
    fi
}
# The files under a folder that Windows runs or loads, found by their names, whatever the signer took.
windows_images() { (cd "$1" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | LC_ALL=C sort); }
expect_signatures() { # expected signature, folder or file
    local file found
    if [ -f "$2" ]; then
        found=$(signature "$2")
        [ "$found" = "$1" ] || fail "${2#"$work"/} is $found, not $1"
        return
    fi
    [ -n "$(windows_images "$2")" ] || fail "${2#"$work"/} holds no program or library"
    while read -r file; do
        found=$(signature "$2/$file")
        [ "$found" = "$1" ] || fail "${2#"$work"/}/$file is $found, not $1"
    done < <(windows_images "$2")
}

# Signed or not, the same files: the program's archive holds what the installer installs.
for kind in signed unsigned; do
    [ "$(windows_images "$work/$kind/archives/files/${archive_names[0]%.zip}")" = "$(windows_images "$work/$kind/stage/files")" ] \
        || fail "the $kind program archive and installer hold different programs and libraries"
    windows_images "$work/$kind/stage/files" | grep -qx VclTactilumen.exe || fail "the $kind installer holds no program"
    simulator=$(windows_images "$work/$kind/archives/files/${archive_names[1]%.zip}")
    grep -qx cidbio-sim.exe <<<"$simulator" && grep -qx libcidbio.dll <<<"$simulator" \
        || fail "the $kind simulator archive holds: $simulator"
done

# kind      expected          what
while read -r kind expected what; do
    expect_signatures "${expected//_/ }" "$work/$kind/$what"
done <<TABLE
signed      signed,_stamped   stage/files
signed      signed,_stamped   $setup_name
signed      signed,_stamped   $msi_name
signed      signed,_stamped   stage/msi/${msi_actions##*/}
signed      signed            archives/files
unsigned    unsigned          stage/files
unsigned    unsigned          $setup_name
unsigned    unsigned          $msi_name
unsigned    unsigned          stage/msi/${msi_actions##*/}
unsigned    unsigned          archives/files
TABLE

notice="The Windows release is unsigned"
for log in installer archives; do
    [ "$(grep -c "$notice" "$work/signed/$log.log")" -eq 0 ] || fail "the signed $log step says it is unsigned"
    [ "$(grep -c "$notice" "$work/unsigned/$log.log")" -eq 1 ] \
        || fail "the unsigned $log step does not say once that it is unsigned: $(cat "$work/unsigned/$log.log")"
done
if grep -lF "$password" "$work"/*/*.log "$work/refused.log"; then fail "the password is in the output of the steps above"; fi

rm -rf "$out"
mkdir -p "$out"
cp "$work/signed/$setup_name" "$work/ca.crt" "$out/"
echo "PASS"
