#!/usr/bin/env bash
# Builds the Debian package and handles it as an operator would: checks what it holds,
# installs it into a throwaway root, checks the installed unit, runs the installed program on
# the installed configuration, then removes and purges the package.
#
#   deb_test.sh SOURCE_DIR BUILD_DIR
#
# The package is built in BUILD_DIR/deb, where `make deb` builds it too, so that the two find
# each other's results in ccache; the test works in BUILD_DIR/deb-test. Exits 77 (skipped) with the reason when a tool it needs is missing.
#
# The throwaway root sees this host's /usr through an overlay whose changes land in
# BUILD_DIR/deb-test/usr-changes, so that the maintainer scripts, which dpkg runs chrooted into the root,
# find their shell and deb-systemd-helper, and the installed program runs on this host's
# libraries. The overlay lives in a mount namespace of this test's own. The root has no
# /run/systemd, so the scripts take it for a system where systemd is not running; a fake
# systemctl comes first on PATH all the same. Nothing outside BUILD_DIR is changed.
set -euo pipefail

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # what want got
  if [ "$2" != "$3" ]; then fail "$1: want [$2], got [$3]"; fi
}

# overlay LOWER UPPER WORK TARGET. dpkg renames the directories it unpacks, which overlayfs
# allows only with redirect_dir, and that only to the real root.
overlay() {
  mount -t overlay overlay -o "redirect_dir=on,lowerdir=$1,upperdir=$2,workdir=$3" "$4"
}

# Install, run, remove and purge; runs inside the mount namespace. WORK DEB VERSION.
in_namespace() {
  local work=$1 deb=$2
  local root=$work/root changes=$work/usr-changes run=$work/run
  overlay /usr "$changes" "$work/overlay-work" "$root/usr"
  mount --bind /dev/null "$root/dev/null"
  # postinst draws the API token from it.
  mount --bind /dev/urandom "$root/dev/urandom"
  local calls=$root/fakebin/calls
  pkg() {
    PATH="/fakebin:$PATH" dpkg --root="$root" --log="$root/var/log/dpkg.log" "$@" \
      >"$run/dpkg$1.log" 2>&1 || {
      cat "$run/dpkg$1.log"
      fail "dpkg $*"
    }
  }
  status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' ravelin 2>/dev/null || true; }

  # --- install ---
  pkg -i "$deb"
  expect_eq "status after install" "install ok installed" "$(status)"
  local f
  for f in usr/sbin/ravelin etc/ravelin/config.yaml lib/systemd/system/ravelin.service \
    usr/share/man/man8/ravelin.8.gz; do
    [ -e "$root/$f" ] || fail "installed: /$f is missing"
  done
  expect_eq "enabled at install" "/lib/systemd/system/ravelin.service" \
    "$(readlink "$root/etc/systemd/system/multi-user.target.wants/ravelin.service" || true)"
  expect_eq "systemctl calls while installing" \
    "--root=/ --system --preset-mode=enable-only preset ravelin.service" "$(cat "$calls")"
  : >"$calls"

  # --- the API token: made once, private, and where the install said ---
  local tokens=$root/etc/ravelin/tokens token
  expect_eq "the token file's mode and owner" "600 root:root" "$(stat -c '%a %U:%G' "$tokens" 2>&1)"
  token=$(grep -v '^#' "$tokens" 2>/dev/null || true)
  [[ $token =~ ^[0-9a-f]{64}$ ]] || fail "the token file does not hold one 256-bit hex token"
  grep -q '/etc/ravelin/tokens' "$run/dpkg-i.log" || fail "the install does not say where the token is"
  grep -q '^    token_file: /etc/ravelin/tokens$' "$root/etc/ravelin/config.yaml" ||
    fail "the packaged configuration does not name the token file"

  # --- the installed unit ---
  # ExecStart pointed at the installed program: systemd-analyze checks that the command exists
  # and that the manual page named in Documentation= is there.
  mkdir -p "$run/verify"
  sed "s|^ExecStart=/usr/sbin/|ExecStart=$root/usr/sbin/|" \
    "$root/lib/systemd/system/ravelin.service" >"$run/verify/ravelin.service"
  local verify
  verify=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$run/verify/ravelin.service" 2>&1) ||
    fail "systemd-analyze verify: $verify"
  # It exits 0 on unknown keys and bad values too: any line about the unit is a fault.
  if grep -q "ravelin" <<<"$verify"; then fail "systemd-analyze verify: $verify"; fi
  # The drop-in runs ldirectord on the file that ravelin writes by default. systemd-analyze
  # reads it beside this host's ldirectord unit, where ldirectord is installed.
  local dropin=$root/lib/systemd/system/ldirectord.service.d/ravelin.conf
  local cmd
  for cmd in start reload stop; do
    local key=Exec${cmd^}
    expect_eq "the drop-in's $key" "$key=|$key=/usr/sbin/ldirectord /etc/ldirectord/ldirectord.cf $cmd" \
      "$(grep "^$key=" "$dropin" | paste -sd '|')"
  done
  if [ -f /lib/systemd/system/ldirectord.service ]; then
    mkdir -p "$run/verify-ldirectord/ldirectord.service.d"
    cp /lib/systemd/system/ldirectord.service "$run/verify-ldirectord/"
    cp "$dropin" "$run/verify-ldirectord/ldirectord.service.d/"
    verify=$(systemd-analyze verify "$run/verify-ldirectord/ldirectord.service" 2>&1) ||
      fail "systemd-analyze verify ldirectord.service with the drop-in: $verify"
    if grep -q "ravelin.conf" <<<"$verify"; then fail "systemd-analyze verify: $verify"; fi
  fi

  # --- the installed program on the installed configuration ---
  local conf=$root/etc/ravelin/config.yaml
  grep -q '^    addr: 127\.0\.0\.1:8000$' "$conf" || fail "the packaged HTTP address is not 127.0.0.1:8000"
  grep -q '^    addr: 127\.0\.0\.1:9000$' "$conf" || fail "the packaged gRPC address is not 127.0.0.1:9000"
  expect_eq "the packaged allowed paths" "      - /etc/ldirectord/|      - /etc/ha.d/ldirectord.cf" \
    "$(sed -n '/^    allowed_paths:$/,/^    [a-z]/{/^      - /p}' "$conf" | paste -sd '|')"
  expect_eq "the packaged limits and audit" \
    "    max_services: 4096|    max_real_servers: 65536|    audit: true" \
    "$(grep -E '^    (max_services|max_real_servers|audit):' "$conf" | paste -sd '|')"
  expect_eq "the packaged rollback and state directory" \
    "    rollback_on_reload_failure: true|  state_dir: /var/lib/ravelin" \
    "$(grep -E '^(    rollback_on_reload_failure|  state_dir):' "$conf" | paste -sd '|')"
  [ -d "$root/var/lib/ravelin" ] || fail "the package does not make /var/lib/ravelin"
  # The same configuration on ports the kernel picks, so that nothing on the host clashes, with
  # this test's directory in place of /etc/ldirectord/, and with the token file and the state
  # directory of the throwaway root.
  mkdir -p "$run/conf"
  sed -e 's/^\(    addr: 127\.0\.0\.1:\)[0-9]*$/\10/' \
    -e "s|^      - /etc/ldirectord/\$|      - $run/ldirectord/|" \
    -e 's|^\(    token_file: \)/|\1'"$root"'/|' \
    -e 's|^\(  state_dir: \)/|\1'"$root"'/|' "$conf" >"$run/conf/config.yaml"
  local log=$run/ravelin.log
  PATH="$root/fakebin:$PATH" "$root/usr/sbin/ravelin" -conf "$run/conf" 2>"$log" &
  local pid=$! http="" code
  local revision=${3##*.}
  for _ in $(seq 100); do
    http=$(sed -n 's/.*\[HTTP\] server listening on: \([0-9.]*:[0-9]*\).*/\1/p' "$log" | head -1)
    # The two servers start side by side: wait for both lines.
    [ -n "$http" ] && grep -q '\[gRPC\] server listening on: ' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$http" ]; then
    fail "no line \"[HTTP] server listening on: 127.0.0.1:PORT\" within 10 seconds; the log:"
    cat "$log"
  else
    grep -q '\[gRPC\] server listening on: 127\.0\.0\.1:' "$log" ||
      fail "no line \"[gRPC] server listening on: 127.0.0.1:PORT\""
    # The probe answers 503 until the first check, 5 seconds after the start.
    for _ in $(seq 40); do
      code=$(curl -s -o /dev/null -w '%{http_code}' "http://$http/healthz" || true)
      [ "$code" = 200 ] && break
      sleep 0.5
    done
    expect_eq "GET /healthz" 200 "$code"
    # A create as the orchestrator sends it: the file is written and ldirectord reloaded.
    local cf=$run/ldirectord/ldirectord.cf
    local body='{"cluster":{"vip":"192.0.2.10","node_ip":"192.0.2.2","ldirectord_config_dir":"'$cf'",
      "services":[{"port":80,"real_servers":[{"ip":"198.51.100.11"}]}]}}'
    code=$(curl -s -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
      --data "$body" "http://$http/ipvs/cluster" || true)
    expect_eq "POST /ipvs/cluster without the token" 401 "$code"
    code=$(curl -s -o "$run/create" -w '%{http_code}' -H 'Content-Type: application/json' \
      -H "Authorization: Bearer $token" --data "$body" "http://$http/ipvs/cluster" || true)
    expect_eq "POST /ipvs/cluster" "200 {}" "$code $(cat "$run/create" 2>/dev/null)"
    grep -q '^virtual=192\.0\.2\.10:80$' "$cf" 2>/dev/null || fail "the ldirectord file was not written"
    [ -f "$root/var/lib/ravelin/192.0.2.10.json" ] || fail "the create's definition was not kept"
    expect_eq "systemctl calls of the create" "reload ldirectord.service" "$(cat "$calls")"
    # Outside the allowed paths nothing is written.
    local elsewhere=$run/elsewhere/ldirectord.cf
    code=$(curl -s -o "$run/refused" -w '%{http_code}' -H 'Content-Type: application/json' \
      -H "Authorization: Bearer $token" --data "${body//$cf/$elsewhere}" \
      "http://$http/ipvs/cluster" || true)
    expect_eq "POST /ipvs/cluster outside the allowed paths" \
      "500 {\"code\":500,\"reason\":\"\",\"message\":\"生成ldirectord配置失败: 写入ldirectord配置文件失败: 路径不在允许的列表中: $elsewhere\",\"metadata\":{}}" \
      "$code $(cat "$run/refused" 2>/dev/null)"
    [ ! -e "$run/elsewhere" ] || fail "a refused create made $run/elsewhere"
    expect_eq "systemctl calls after the refused create" "reload ldirectord.service" "$(cat "$calls")"
    # The requester is named by its token: the first 12 hex digits of its SHA-256.
    local token_name
    token_name=$(printf %s "$token" | sha256sum | cut -c1-12)
    grep -q 'Applied ldirectord change: operation=CreateIpvsCluster peer=\\"127\.0\.0\.1:[0-9]*\\" identity=\\"token:'"$token_name"'\\"' "$log" ||
      fail "no audit line of the create naming its token $token_name"
    grep -q 'Refused ldirectord change: operation=CreateIpvsCluster peer=\\"127\.0\.0\.1:' "$log" ||
      fail "no audit line of the refused create"
  fi
  # Each server has 10 seconds to stop; past 30 the program is killed and the check fails.
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  local exit_status=0
  wait "$pid" || exit_status=$?
  expect_eq "exit status after SIGTERM" 0 "$exit_status"
  grep -q 'closing the data resources' "$log" || fail "no line \"closing the data resources\""
  grep -q "\"service.version\": \"$revision\"" "$log" ||
    fail "the installed program does not log the package's revision $revision as service.version"
  if grep -q "$token" "$log"; then fail "the token is in the program's log"; fi
  : >"$calls"

  # --- installed again: the token stays ---
  pkg -i "$deb"
  expect_eq "the token after installing again" "$token" "$(grep -v '^#' "$tokens" 2>/dev/null || true)"
  : >"$calls"

  # --- remove: the conffile stays ---
  pkg -r ravelin
  expect_eq "status after remove" "deinstall ok config-files" "$(status)"
  [ ! -e "$root/usr/sbin/ravelin" ] || fail "remove left /usr/sbin/ravelin"
  [ -f "$conf" ] || fail "remove took the conffile /etc/ravelin/config.yaml"
  [ -f "$tokens" ] || fail "remove took the token file /etc/ravelin/tokens"

  # --- purge: nothing left but dpkg's own records ---
  pkg -P ravelin
  expect_eq "status after purge" "" "$(status)"
  local left
  left=$(cd "$root" && find . -path ./usr -prune -o -print | sort |
    comm -13 "$work/before" - | grep -v -E '^\./var/lib/dpkg/|^\./var/log/dpkg\.log$' || true)
  expect_eq "left in the root after purge" "" "$left"
  # In the overlay, directories that dpkg created or touched stay; files must not.
  expect_eq "left in /usr after purge" "" "$(cd "$changes" && find . ! -type d)"
  expect_eq "systemctl calls while removing and purging" "" "$(cat "$calls")"

  [ $failures -eq 0 ]
}

if [ "${1:-}" = --in-namespace ]; then
  in_namespace "$2" "$3" "$4"
  exit
fi

src=$(realpath "$1")
build=$(realpath -m "$2")
work=$build/deb-test

skip() {
  echo "SKIPPED: $*"
  exit 77
}
for tool in dpkg-buildpackage dh lintian systemd-analyze unshare curl; do
  command -v "$tool" >/dev/null ||
    skip "$tool is missing; scripts/install-deps.sh deb installs the packaging tools"
done
probe=$(mktemp -d)
mkdir "$probe/upper" "$probe/work" "$probe/target"
if ! unshare --mount bash -c "$(declare -f overlay); overlay /usr $probe/upper $probe/work $probe/target" \
  2>/dev/null; then
  rm -rf "$probe"
  skip "no overlay of /usr in a mount namespace of its own (unshare --mount; root only)," \
    "which the throwaway root needs"
fi
rm -rf "$probe"

# --- build ---
rm -rf "$work"
mkdir -p "$work"
# The developer build's program is packaged as it is: this test is about the package, and
# `make deb` covers the package's own compile and lintian.
RAVELIN_PREBUILT=$build/cmd/ravelin/ravelin RAVELIN_LINT=0 \
  bash "$src/debian/make-deb.sh" "$build/deb-test/pkg" "$work/out" >"$work/build.log" 2>&1 || {
  tail -50 "$work/build.log"
  echo "FAIL: make-deb.sh; the whole log: $work/build.log"
  exit 1
}
debs=("$work"/out/ravelin_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: want one package, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $deb"

# --- what the package says and holds ---
version=$(dpkg-deb -f "$deb" Version)
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
  revision=$(git -C "$src" rev-parse HEAD)
  [[ $version =~ ^[0-9.]+\+git[0-9]{8}\.${revision:0:8}$ ]] ||
    fail "version $version does not end in +gitYYYYMMDD.${revision:0:8}"
fi
expect_eq "file name" "ravelin_${version}_$(dpkg-deb -f "$deb" Architecture).deb" "$(basename "$deb")"
expect_eq "Recommends" "ldirectord" "$(dpkg-deb -f "$deb" Recommends)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
  fail "Depends lacks the libraries the program links: $depends"
contents=$(dpkg-deb -c "$deb")
# Files (not directories) with mode and owner; then the one directory that holds no file.
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$contents" | sort)
want_files=$(sort <<'EOF'
-rw-r--r-- root/root ./etc/ravelin/config.yaml
-rw-r--r-- root/root ./lib/systemd/system/ldirectord.service.d/ravelin.conf
-rw-r--r-- root/root ./lib/systemd/system/ravelin.service
-rwxr-xr-x root/root ./usr/sbin/ravelin
-rw-r--r-- root/root ./usr/share/doc/ravelin/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/ravelin/copyright
-rw-r--r-- root/root ./usr/share/man/man8/ravelin.8.gz
EOF
)
expect_eq "files of the package" "$want_files" "$files"
grep -q '^drwxr-xr-x root/root .* \./etc/ldirectord/$' <<<"$contents" ||
  fail "the package does not make /etc/ldirectord, where the unit lets ravelin write"
expect_eq "conffiles" "/etc/ravelin/config.yaml" "$(dpkg-deb -I "$deb" conffiles)"

# --- the throwaway root ---
root=$work/root
rm -rf "$root" "$work/usr-changes" "$work/overlay-work" "$work/run"
# As on a host with systemd: /etc/systemd/system and /var/lib/systemd are systemd's own.
mkdir -p "$root/usr" "$root/dev" "$root/fakebin" "$root/var/log" "$root/var/lib/dpkg/info" \
  "$root/var/lib/dpkg/updates" "$root/etc/systemd/system" "$root/var/lib/systemd" \
  "$work/usr-changes" "$work/overlay-work" "$work/run"
for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done
touch "$root/dev/null" "$root/dev/urandom" "$root/var/lib/dpkg/available"
# This host's records of the packages the program depends on, so that dpkg checks Depends.
: >"$root/var/lib/dpkg/status"
for p in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends"); do
  dpkg-query -s "$p" >/dev/null 2>&1 || continue
  { dpkg-query -s "$p"; echo; } >>"$root/var/lib/dpkg/status"
  for list in /var/lib/dpkg/info/"$p".list /var/lib/dpkg/info/"$p":*.list; do
    if [ -f "$list" ]; then cp "$list" "$root/var/lib/dpkg/info/"; fi
  done
done
# Records its arguments next to itself: the same file seen from inside the root and outside.
# Inside the root (where it is /fakebin/systemctl), deb-systemd-helper asks it to enable the
# unit offline ("--root=/ ... preset"); the real systemctl does that to the throwaway root's
# files only, as on an installed system.
cat >"$root/fakebin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>"$(dirname "$0")/calls"
case "$0:$1" in
  /fakebin/systemctl:--root=/) exec /usr/bin/systemctl "$@" ;;
esac
EOF
chmod 755 "$root/fakebin/systemctl"
: >"$root/fakebin/calls"
(cd "$root" && find . -path ./usr -prune -o -print | sort) >"$work/before"

unshare --mount bash "$0" --in-namespace "$work" "$deb" "$version" || failures=$((failures + 1))

if [ $failures -ne 0 ]; then
  echo "FAIL: deb_test"
  exit 1
fi
echo "deb_test: passed"
