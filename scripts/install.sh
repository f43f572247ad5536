#!/usr/bin/env bash
# The install ./dev install makes, as root: a build tree installed into PREFIX,
# then corva-probe, alone, given its capabilities (docs/security.md).
#
#   install.sh BUILD_DIR PREFIX    install, then give the probe its capabilities
#   install.sh --check PREFIX      only check PREFIX (before a build)
#
# A program given capabilities must stay root's from the moment it gets them:
#  - every directory on the way to the probe must be root's and writable by no
#    one else (a sticky one such as /tmp passes: no one else may rename or
#    remove root's entries in it), or its owner could swap the probe, or a
#    directory above it, between the install and setcap; the prefix is
#    refused otherwise, before anything is written;
#  - the capabilities go to a copy in a directory only root may enter, beside
#    the probe, which is then renamed over it: at no moment does the probe's
#    path name a file with capabilities that someone else could have put there;
#  - whatever root's umask, what is made here is 0755 at most.
set -euo pipefail
umask 022

CAPS=cap_sys_rawio,cap_dac_read_search,cap_sys_admin+ep

die() {
  echo "install: $*" >&2
  exit 1
}

# check_directories DIR: every directory of DIR that exists, from /, is root's,
# not a link and writable by no one else; the rest root will make.
check_directories() {
  local path=$1 sub=/ part type uid mode
  local -a parts
  IFS=/ read -r -a parts <<<"${path#/}"
  for part in "" "${parts[@]}"; do
    [ -n "$part" ] && sub=${sub%/}/$part
    [ -e "$sub" ] || [ -L "$sub" ] || return 0
    read -r uid mode type < <(stat -c '%u %a %F' -- "$sub")
    [ "$type" = directory ] || die "refusing $path: $sub is a $type, not a directory"
    [ "$uid" -eq 0 ] || die "refusing $path: $sub belongs to $(stat -c %U -- "$sub") (uid $uid), not root," \
      "who alone may decide what is installed there with capabilities"
    # group or others may write, and the sticky bit does not stop them renaming
    if (((8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0)); then
      die "refusing $path: $sub is writable by group or others (mode $mode):" \
        "they could put their own program where corva-probe gets its capabilities"
    fi
  done
}

[ "$(id -u)" -eq 0 ] || die "giving corva-probe capabilities takes root"

if [ "${1:-}" = --check ]; then
  prefix=${2:?usage: install.sh --check PREFIX}
  check_directories "$(realpath -m -- "$prefix")/libexec/corva"
  exit 0
fi

build=${1:?usage: install.sh BUILD_DIR PREFIX}
prefix=$(realpath -m -- "${2:?usage: install.sh BUILD_DIR PREFIX}")
libexec=$(sed -n 's/^CMAKE_INSTALL_LIBEXECDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libexec" ] || die "$build is not a configured build tree"
case $libexec in
  /*) probe_dir=$libexec/corva ;;
  *) probe_dir=$prefix/$libexec/corva ;;
esac
probe=$probe_dir/corva-probe
check_directories "$probe_dir"

# A probe installed before may have hard links elsewhere: it loses its
# capabilities before it is replaced, so that no link keeps them.
[ -e "$probe" ] && setcap -r "$probe" 2>/dev/null || true

cmake --install "$build" --prefix "$prefix"
[ -f "$probe" ] || die "the build installed no $probe"

# The directory made beside the probe is root's and 0700: no one else can
# reach the copy while it holds the capabilities and is not yet in place.
stage=$(mktemp -d "$probe_dir/.corva-probe.XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
install -o root -g root -m 0755 -- "$probe" "$stage/corva-probe"
if ! setcap "$CAPS" "$stage/corva-probe"; then
  echo "install: could not give $probe its capabilities: without root, drives are read from sysfs only" >&2
  exit 0
fi
mv -fT -- "$stage/corva-probe" "$probe"
echo "install: $probe: $(getcap -- "$probe" | sed 's/^[^ ]* //')"
