# Shared helpers of the project's scripts (sourced).

# Debian installs its system programs (pcscd, and others the tests start) in /usr/sbin and
# /sbin, which an ordinary user's PATH does not hold. The system directories go after whatever
# the PATH holds, so that every script, the rig and the tests find them for any user.
with_system_path() {
    local dir
    for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
        case ":${PATH-}:" in
            *":$dir:"*) ;;
            *) PATH=${PATH:+$PATH:}$dir ;;
        esac
    done
    export PATH
}
with_system_path

# as_root COMMAND...: runs COMMAND as root: directly when we are root, else through sudo when
# sudo may run it without asking for a password. Fails (status 126) when neither can.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo -n "$@"
    else
        return 126
    fi
}

# Installs the Debian packages listed in the given files (one per line, # comments) that are
# missing; needs root (or sudo without a password) only when something is missing. When
# nothing can install them, says once which packages and the command to run as root, and
# fails.
ensure_packages() {
    local wanted=() missing=() pkg
    while read -r pkg; do
        pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] && wanted+=("$pkg")
    done < <(cat "$@")
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if ! as_root true 2>/dev/null; then
        echo "Debian packages missing: ${missing[*]}" >&2
        echo "Install them as root, then run this again:" >&2
        echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    # The package lists once per run: the later calls (scripts/test installs in three steps)
    # inherit OSKERIN_APT_UPDATED.
    if [ -z "${OSKERIN_APT_UPDATED:-}" ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        export OSKERIN_APT_UPDATED=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" </dev/null
}

# The locales the end-to-end locale table runs in (scripts/locales.txt: the locale's
# name, its source and its character set), generated where the machine lacks them. Generating
# needs root; without it, says once which are missing and the commands to run as root, and
# fails (the tests that need them then skip, saying so).
ensure_locales() {
    local name source charset missing=() have
    have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z' | tr -d '_.-')
    while read -r name source charset; do
        name=${name%%#*}
        [ -n "$name" ] || continue
        # locale -a spells them its own way: ja_JP.eucjp, ja_JP.utf8, en_US.iso88591.
        grep -qx "$(tr 'A-Z' 'a-z' <<<"$name" | tr -d '_.-')" <<<"$have" && continue
        if as_root localedef -i "$source" -f "$charset" "$name" 2>/dev/null; then
            echo "generated the locale $name"
        else
            missing+=("localedef -i $source -f $charset $name")
        fi
    done <"$ROOT/scripts/locales.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Locales missing (the locale table's tests skip without them); as root run:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    return 1
}

# Configures (once) and builds one build tree: configure_and_build DIR [cmake args...]
# With BUILD_TARGET set, builds only that target.
configure_and_build() {
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
}
