#!/usr/bin/env bash
# install_test.sh MODE BUILD_DIR SOURCE_DIR FIRMWARE(yes|no)
#   files     install into a temporary prefix, check every file, run both validators on it
#   selftest  the installed program's --selftest passes with the source tree's vectors hidden
#   deb       cpack makes a .deb whose files, dependencies and maintainer scripts are right
set -euo pipefail
mode=$1 build=$2 src=$3 firmware=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=org.tavrel.Tavrel

fail() { echo "FAIL: $*" >&2; exit 1; }

# Relative paths the install must hold, whatever the prefix.
expected=(
  bin/tavrel
  share/applications/$id.desktop
  share/metainfo/$id.metainfo.xml
  share/icons/hicolor/scalable/apps/$id.svg
  share/icons/hicolor/48x48/apps/$id.png
  share/icons/hicolor/128x128/apps/$id.png
  share/icons/hicolor/256x256/apps/$id.png
  lib/udev/rules.d/60-tavrel.rules
  share/tavrel/vectors.txt
)
if [ "$firmware" = yes ]; then
  expected+=(share/tavrel/firmware/tavrel_fw.hex share/tavrel/firmware/tavrel_fw.version share/tavrel/firmware/upload)
fi

install_to() {
  cmake --install "$build" --prefix "$1" >/dev/null
}

case $mode in
files)
  install_to "$work/p"
  for f in "${expected[@]}"; do
    [ -s "$work/p/$f" ] || fail "missing or empty: $f"
  done
  # Nothing else: a developer tool or test binary in the install would ship in the package too.
  extra=$(cd "$work/p" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
  [ -z "$extra" ] || fail "unexpected files installed: $extra"
  [ -x "$work/p/bin/tavrel" ] || fail "bin/tavrel is not executable"
  if [ "$firmware" = yes ]; then
    [ -x "$work/p/share/tavrel/firmware/upload" ] || fail "firmware/upload is not executable"
    head -c 1 "$work/p/share/tavrel/firmware/tavrel_fw.hex" | grep -q ':' || fail "tavrel_fw.hex is not Intel HEX"
  fi
  for size in 48 128 256; do
    file "$work/p/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" \
      || fail "the ${size} px icon is not a ${size} x ${size} PNG"
  done
  grep -q 'TAG+="uaccess"' "$work/p/lib/udev/rules.d/60-tavrel.rules" || fail "udev rule without uaccess"
  grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$work/p/lib/udev/rules.d/60-tavrel.rules" || fail "udev rule lets ModemManager in"
  for usb in 2341:0010 2341:0042 2a03:0042 1a86:7523 0403:6001; do
    grep -q "ATTRS{idVendor}==\"${usb%:*}\", ATTRS{idProduct}==\"${usb#*:}\"" "$work/p/lib/udev/rules.d/60-tavrel.rules" \
      || fail "udev rule misses $usb"
  done
  command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed"; exit 77; }
  command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed"; exit 77; }
  desktop-file-validate "$work/p/share/applications/$id.desktop"
  appstreamcli validate --no-net "$work/p/share/metainfo/$id.metainfo.xml"
  echo "installed and valid: ${#expected[@]} files"
  ;;
selftest)
  install_to "$work/p"
  vectors=$src/protocol/vectors
  [ -f "$vectors/vectors.txt" ] || fail "no vectors in the source tree"
  # Hide the source tree's vectors in a mount namespace of our own, so the real tree is untouched.
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "needs root and mount namespaces to hide the source tree's vectors"
    exit 77
  fi
  out=$(unshare --mount bash -c '
    mount --make-rprivate / && mount -t tmpfs none "$1" || exit 90
    [ ! -e "$1/vectors.txt" ] || exit 91
    exec "$2/bin/tavrel" --selftest' _ "$vectors" "$work/p") || fail "installed --selftest failed ($?): $out"
  case $out in "SELFTEST PASS ("*) ;; *) fail "unexpected self-test output: $out" ;; esac
  # And without any vectors at all it fails, naming the file: the pass above read the installed copy.
  rm "$work/p/share/tavrel/vectors.txt"
  if unshare --mount bash -c 'mount --make-rprivate / && mount -t tmpfs none "$1" && exec "$2/bin/tavrel" --selftest' \
      _ "$vectors" "$work/p" >/dev/null; then
    fail "the self-test passed with no vectors anywhere"
  fi
  echo "installed self-test: $out"
  ;;
deb)
  command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-shlibdeps is not installed (dpkg-dev)"; exit 77; }
  (cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack failed"
  deb=$(ls "$work"/out/tavrel_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no tavrel_*.deb written"
  dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/list"
  for f in "${expected[@]}"; do
    grep -qx "./usr/$f" "$work/list" || fail "package misses /usr/$f"
  done
  # Everything under /usr (lib/udev there too, as on a merged-/usr system): nothing in /etc, /opt, /usr/local.
  outside=$(grep -v '^\./usr/' "$work/list" | grep -v '^\./$' || true)
  [ -z "$outside" ] || fail "files outside /usr: $outside"
  ! grep -q '^\./usr/local/' "$work/list" || fail "files in /usr/local"
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libqt6widgets6 libqt6gui6 libqt6core6 libfmt9 libstdc++6; do
    grep -q "$lib" <<<"$depends" || fail "Depends misses $lib: $depends"
  done
  dpkg-deb -e "$deb" "$work/control"
  grep -q 'udevadm control --reload-rules' "$work/control/postinst" || fail "postinst does not reload udev"
  [ -x "$work/control/postinst" ] || fail "postinst is not executable"
  echo "package: $(basename "$deb"); Depends: $depends"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
