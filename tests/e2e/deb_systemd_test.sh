#!/usr/bin/env bash
# Runs the packaged service under a real systemd: boots a minimal Debian 12 in a container
# (systemd-nspawn, own network namespace), installs the package there and checks that the
# sandbox of ravelin.service leaves everything ravelin does working: listening, /healthz, a
# create that writes the ldirectord file under /etc/ha.d and /etc/ldirectord and reloads
# ldirectord through systemctl, refused writes elsewhere, and an orderly stop on SIGTERM.
# It also checks that the package's drop-in runs Debian's ldirectord unit on
# /etc/ldirectord/ldirectord.cf; the ldirectord program is a stand-in that records its calls.
#
#   deb_systemd_test.sh PACKAGE.deb WORK_DIR
#
# Needs root, systemd-nspawn (systemd-container) and mmdebstrap, and reaches the Debian
# mirror to bootstrap the container (kept in WORK_DIR/root for the next run). Exits 77
# (skipped) with the reason when one of them is missing. Not part of `make test`: run it as
# `make deb-systemd-test`.
set -euo pipefail

deb=$(realpath "$1")
work=$(realpath -m "$2")

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to boot a container"
for tool in systemd-nspawn mmdebstrap nsenter; do
  command -v "$tool" >/dev/null || skip "$tool is missing (apt install systemd-container mmdebstrap)"
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # what want got
  if [ "$2" != "$3" ]; then fail "$1: want [$2], got [$3]"; fi
}

# The container's root, with systemd, curl and the libraries the package depends on; made
# again when the package depends on one it lacks.
root=$work/root
deps=$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/|[^,]*//g; s/ //g')
if [ ! -x "$root/lib/systemd/systemd" ] ||
  ! dpkg-query --admindir="$root/var/lib/dpkg" -W ${deps//,/ } >/dev/null 2>&1; then
  rm -rf "$root"
  mkdir -p "$work"
  mmdebstrap --variant=minbase --include="systemd,systemd-sysv,dbus,curl,$deps" bookworm \
    "$root" >"$work/mmdebstrap.log" 2>&1 || {
    tail -20 "$work/mmdebstrap.log"
    echo "FAIL: mmdebstrap"
    exit 1
  }
fi
cp "$deb" "$root/tmp/ravelin.deb"
chroot "$root" dpkg -i /tmp/ravelin.deb >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: dpkg -i in the container's root"
  exit 1
}
mkdir -p "$root/etc/ha.d"
rm -f "$root/etc/ha.d/ldirectord.cf" "$root/etc/ldirectord/ldirectord.cf" "$root/var/log/reloads" \
  "$root/var/log/ldirectord-calls"
# The unit lets ravelin write /etc/ha.d/ldirectord.cf only when it exists as the service starts.
: >"$root/etc/ha.d/ldirectord.cf"
echo "auth 1" >"$root/etc/ha.d/authkeys"
# Debian's ldirectord unit, as the ldirectord package installs it (this host's copy: ldirectord
# is one of the build packages), with the package's drop-in applying to it, and a stand-in for
# the program: it records each call, as "start" leaves a daemon behind its PID file, and each
# reload records the "virtual=" lines of the file it was given.
[ -f /lib/systemd/system/ldirectord.service ] ||
  skip "no /lib/systemd/system/ldirectord.service on this host (apt install ldirectord)"
rm -f "$root/etc/systemd/system/ldirectord.service"
cp /lib/systemd/system/ldirectord.service "$root/lib/systemd/system/ldirectord.service"
ln -sf /lib/systemd/system/ldirectord.service \
  "$root/etc/systemd/system/multi-user.target.wants/ldirectord.service"
cat >"$root/usr/sbin/ldirectord" <<'EOF'
#!/bin/sh
echo "$*" >>/var/log/ldirectord-calls
pid=/run/ldirectord.$(basename "$1").pid
case $2 in
  start) setsid sleep infinity </dev/null >/dev/null 2>&1 & echo $! >"$pid" ;;
  reload) grep -H '^virtual=' "$1" >>/var/log/reloads || true ;;
  stop) kill "$(cat "$pid")" && rm -f "$pid" ;;
esac
EOF
chmod 755 "$root/usr/sbin/ldirectord"

systemd-nspawn --quiet --register=no --keep-unit --private-network -M ravelin-test -D "$root" \
  -b >"$work/boot.log" 2>&1 &
nspawn=$!
leader=""
for _ in $(seq 100); do
  leader=$(pgrep -P "$nspawn" -x systemd || true)
  [ -n "$leader" ] && break
  sleep 0.1
done
[ -n "$leader" ] || { cat "$work/boot.log"; echo "FAIL: the container did not boot"; exit 1; }
inside() { nsenter -t "$leader" -a "$@"; }
shut_down() {
  inside systemctl poweroff >/dev/null 2>&1 || kill "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
}
trap shut_down EXIT
for _ in $(seq 100); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.2
done
expect_eq "system state" running "$state"

# Enabled by the package, so started at boot.
active=""
for _ in $(seq 50); do
  active=$(inside systemctl is-active ravelin.service || true)
  [ "$active" = active ] && break
  sleep 0.2
done
expect_eq "ravelin.service" active "$active"
code=""
for _ in $(seq 40); do
  code=$(inside curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8000/healthz || true)
  [ "$code" = 200 ] && break
  sleep 0.5
done
expect_eq "GET /healthz" 200 "$code"

# The API token that the package's installation made.
token=$(grep -v '^#' "$root/etc/ravelin/tokens" 2>/dev/null || true)
[ -n "$token" ] || fail "no API token in /etc/ravelin/tokens"
create() {  # PATH [CURL ARGS...] -> HTTP status and body
  local body='{"cluster":{"vip":"192.0.2.10","node_ip":"192.0.2.2","ldirectord_config_dir":"'$1'",
    "services":[{"port":80,"real_servers":[{"ip":"198.51.100.11"}]}]}}'
  shift
  inside curl -s -w ' %{http_code}' -H 'Content-Type: application/json' "$@" --data "$body" \
    http://127.0.0.1:8000/ipvs/cluster || true
}
[[ $(create "") == *'"reason":"UNAUTHENTICATED"'*" 401" ]] || fail "a create without the token was not refused with 401"
# At boot the drop-in made the default file (empty) and started ldirectord on it.
expect_eq "ldirectord.service at boot" active "$(inside systemctl is-active ldirectord.service || true)"
expect_eq "the default file at boot" "" \
  "$(cat "$root/etc/ldirectord/ldirectord.cf" 2>/dev/null || echo missing)"
expect_eq "create in /etc/ha.d" "{} 200" \
  "$(create /etc/ha.d/ldirectord.cf -H "Authorization: Bearer $token")"
expect_eq "create at the default path" "{} 200" "$(create "" -H "Authorization: Bearer $token")"
grep -q '^virtual=192\.0\.2\.10:80$' "$root/etc/ha.d/ldirectord.cf" ||
  fail "the create in /etc/ha.d did not write its file"
# ldirectord is started, reloaded and stopped on the default file, whatever file a request
# names; the first reload finds it still empty.
expect_eq "ldirectord reloads" "/etc/ldirectord/ldirectord.cf:virtual=192.0.2.10:80" \
  "$(cat "$root/var/log/reloads" 2>/dev/null)"
inside systemctl stop ldirectord.service
expect_eq "ldirectord calls" "/etc/ldirectord/ldirectord.cf start
/etc/ldirectord/ldirectord.cf reload
/etc/ldirectord/ldirectord.cf reload
/etc/ldirectord/ldirectord.cf stop" "$(cat "$root/var/log/ldirectord-calls" 2>/dev/null)"
for path in /etc/ravelin-test/ldirectord.cf /etc/ha.d/authkeys; do
  refused=$(create "$path" -H "Authorization: Bearer $token")
  [[ $refused == *"路径不在允许的列表中: $path\""*" 500" ]] ||
    fail "a write outside the allowed paths: want 500 with \"路径不在允许的列表中: $path\", got $refused"
done
expect_eq "/etc/ha.d/authkeys after the refused write" "auth 1" "$(cat "$root/etc/ha.d/authkeys")"

inside systemctl stop ravelin.service
expect_eq "after stop" "Result=success
ExecMainStatus=0" "$(inside systemctl show -p Result -p ExecMainStatus ravelin.service)"
inside journalctl -u ravelin.service --no-pager -o cat >"$work/journal.txt" || true
grep -q 'closing the data resources' "$work/journal.txt" ||
  fail "no line \"closing the data resources\" in the journal ($work/journal.txt)"

if [ $failures -ne 0 ]; then
  echo "FAIL: deb_systemd_test; the service's journal: $work/journal.txt"
  exit 1
fi
echo "deb_systemd_test: passed"
