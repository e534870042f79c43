# Sourced by the Windows scripts: APT entries mirroring the machine's own Debian package entries
# (the same addresses, components and keys), so that whichever mirror the machine uses serves
# them too, and the packages they need.

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

install_missing() { # packages...
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The machine's enabled Debian `deb` entries as entries of a type: those of every bookworm suite,
# or, given a suite, those of the main archive's suite (bookworm) moved to that suite. The
# machine's apt folder is /etc/apt unless APT_ETC names another.
debian_entries() { # type (deb or deb-src), [suite]
    local type=$1 suite=${2:-} etc=${APT_ETC:-/etc/apt} file
    for file in "$etc"/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # One paragraph an entry; Debian's own are those of a bookworm suite.
        awk -v type="$type" -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; suites = ""; enabled = "yes"; out = ""
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/) continue
                    split($i, kv, ":"); key = kv[1]; value = substr($i, length(key) + 2); gsub(/^ +| +$/, "", value)
                    if (key == "Types") { types = value; continue }
                    if (key == "Enabled") enabled = value
                    if (key == "Suites") {
                        suites = value
                        if (suite != "") { out = out "Suites: " suite "\n"; continue }
                    }
                    out = out $i "\n"
                }
                wanted = suite == "" ? " bookworm(-[a-z]+)? " : " bookworm "
                if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ wanted)
                    printf "Types: %s\n%s\n", type, out
            }' "$file"
    done
    for file in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v type="$type" -v suite="$suite" '$1 == "deb" {
                for (i = 2; i <= NF; i++) {
                    if (suite == "" ? $i !~ /^bookworm(-[a-z]+)?$/ : $i != "bookworm") continue
                    if (suite != "") $i = suite
                    $1 = ""; print type $0
                    next
                }
            }' "$file"
    done
}

# Writes entries to an apt list of the project's own (LIST.list for one-line entries, LIST.sources
# for the rest) and updates apt's package lists when they changed.
keep_entries() { # list path without its extension, entries
    local list=$1 entries=$2 one_line deb822 changed=""
    one_line="$(grep -E '^deb(-src)? ' <<<"$entries" || true)"
    deb822="$(grep -vE '^deb(-src)? ' <<<"$entries" || true)"
    if [ "$(cat "$list.sources" 2>/dev/null)" != "$deb822" ]; then
        if [ -n "$deb822" ]; then $sudo tee "$list.sources" <<<"$deb822" >/dev/null; else $sudo rm -f "$list.sources"; fi
        changed=yes
    fi
    if [ "$(cat "$list.list" 2>/dev/null)" != "$one_line" ]; then
        if [ -n "$one_line" ]; then $sudo tee "$list.list" <<<"$one_line" >/dev/null; else $sudo rm -f "$list.list"; fi
        changed=yes
    fi
    [ -z "$changed" ] || $sudo apt-get update -qq
}
