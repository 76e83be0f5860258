#!/usr/bin/env bash
# Runs a command in a mount namespace with a /dev of its own: the few devices a program and the
# simulated boards open, and pseudo-terminals of its own. A simulated board linked at
# /dev/ttyACM0 in there is the only board the program finds, and no program outside (another
# engineer's tests, a real board's user) meets it.
#
# Usage: tools/private_dev.sh COMMAND [ARG...]   (root: it mounts)
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "needs root to mount a /dev of its own" >&2; exit 2; }
if [ "${1:-}" != "--inside" ]; then
  exec unshare -m "$0" --inside "$@"
fi
shift
mount --make-rprivate /
mount -t tmpfs -o mode=755 none /dev
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/zero c 1 5
mknod -m 666 /dev/full c 1 7
mknod -m 666 /dev/random c 1 8
mknod -m 666 /dev/urandom c 1 9
mknod -m 666 /dev/tty c 5 0
# Pseudo-terminals of its own: the simulated board's port lives there.
mkdir /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs -o mode=1777 none /dev/shm
export TAVREL_PRIVATE_DEV=1
exec "$@"
