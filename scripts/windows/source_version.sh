# Sourced by toolchain.sh: which version of a Debian source package to fetch.

# The upstream release of a Debian version: without its epoch and its Debian revision.
upstream_of() {
    local version=${1#*:}
    [[ "$version" == *-* ]] && version=${version%-*}
    echo "$version"
}

# The version to fetch: the wanted one when it is offered, else the newest offered one of the same
# upstream release (a mirror keeps only some revisions). Fails, saying what is offered, when no
# revision of that release is.
pick_source_version() { # wanted, offered versions...
    local wanted=$1 best="" version
    shift
    for version in "$@"; do
        [ "$version" = "$wanted" ] && { echo "$wanted"; return; }
        [ "$(upstream_of "$version")" = "$(upstream_of "$wanted")" ] || continue
        if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
    done
    if [ -z "$best" ]; then
        echo "no source of release $(upstream_of "$wanted") is offered (wanted $wanted; offered: ${*:-none})" >&2
        return 1
    fi
    echo "$best"
}

# The versions of a source package that the machine's package sources offer.
offered_source_versions() { # package
    apt-cache showsrc "$1" 2>/dev/null | awk -v package="$1" '
        /^Package: / { name = $2 }
        /^Version: / && name == package { print $2 }'
}
