#!/bin/sh
# The service unit as it is installed: the project installed into a scratch root as a
# package would lay it out (DESTDIR, with the prefix it was configured for), the system's
# own units beside it (the targets it orders itself after), then systemd-analyze's
# `verify` and its offline `security` rating, which must be 2.0 or better.
#   service_unit.sh BUILD_DIR WORK_DIR
set -eu
build=$1
work=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is missing on this machine: the service unit is not checked"
  exit 77
fi
root=$work/root
rm -rf "$root"
mkdir -p "$root"
DESTDIR=$root cmake --install "$build" >"$work/install.log"
unit=$(find "$root" -path '*/lib/systemd/system/tarvik-panel@.service' | head -n 1)
[ -n "$unit" ] || { echo "no tarvik-panel@.service was installed"; exit 1; }
for system in /usr/lib/systemd/system /lib/systemd/system; do
  if [ -d "$system" ]; then
    mkdir -p "$root$system"
    cp -a "$system/." "$root$system/"
    break
  fi
done
# A prefix whose unit folder the service manager does not search (/opt/...) is linked in
# from /etc, as its administrator would.
case "${unit#"$root"}" in
  /usr/local/lib/systemd/system/* | /usr/lib/systemd/system/* | /lib/systemd/system/*) ;;
  *)
    mkdir -p "$root/etc/systemd/system"
    cp "$unit" "$root/etc/systemd/system/"
    ;;
esac

# What the panel's side of the protocol needs from the unit.
for line in 'Type=notify' 'NotifyAccess=main' 'WatchdogSec=' 'SetCredential=store-password:'; do
  grep -q "^$line" "$unit" || { echo "the unit lacks $line"; exit 1; }
done

instance=tarvik-panel@line1.service
# verify passes a line it cannot parse with a warning and exit status 0: any word from it
# is a fault.
status=0
systemd-analyze verify --root="$root" "$instance" >"$work/verify.txt" 2>&1 || status=$?
cat "$work/verify.txt"
[ "$status" -eq 0 ] && [ ! -s "$work/verify.txt" ] || { echo "verify: failed"; exit 1; }
echo "verify: passed"
status=0
systemd-analyze security --offline=yes --threshold=20 --root="$root" "$instance" \
  >"$work/security.txt" 2>&1 || status=$?
grep -v -e '^✓' -e 'Overall exposure' "$work/security.txt" || true
grep "Overall exposure level" "$work/security.txt" || { echo "no rating"; exit 1; }
[ "$status" -eq 0 ] || { echo "the rating is above 2.0 (exit status $status)"; exit 1; }
echo "security: 2.0 or better"
