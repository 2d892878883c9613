#!/usr/bin/env bash
# A long mixed load on one agent: wrk on the HTTP read routes, h2load on gRPC, and a create
# every 100 ms (HTTP, two definitions in turn, each file checked against its expected text).
# Every 5 s it samples the agent's resident memory (all, anonymous, file-backed), descriptors
# and threads (the file samples). At the end it prints failed requests, whether the agent
# survived and stopped cleanly, the memory trend after warm-up and the descriptors before and
# after the load; it fails when any request failed, the agent crashed, the memory kept growing
# or descriptors were left behind.
#
# Usage: tests/soak/soak.sh [BUILD_DIR]   (SOAK_SECONDS, default 600; SOAK_KEEP=1 keeps the
# scratch directory with the samples and the agent's output)
# Needs wrk, h2load and curl (scripts/install-deps.sh installs them).
set -euo pipefail
build=${1:-build}
seconds=${SOAK_SECONDS:-600}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
binary=$build/cmd/ravelin/ravelin
for tool in wrk h2load curl; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is not installed" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "soak: $binary is not built" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
agent=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$agent" ] && kill -KILL "$agent" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "${SOAK_KEEP:-0}" = 1 ]; then echo "soak: kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

# A fake systemctl that only counts reloads.
mkdir -p "$tmp/bin" "$tmp/conf" "$tmp/etc"
printf '#!/bin/sh\necho "$*" >>"%s/calls"\n' "$tmp" >"$tmp/bin/systemctl"
chmod 755 "$tmp/bin/systemctl"
cat >"$tmp/conf/config.yaml" <<EOF
server:
  http:
    enable: true
    network: tcp
    addr: 127.0.0.1:0
    timeout: 30s
  grpc:
    network: tcp
    addr: 127.0.0.1:0
    timeout: 30s
EOF

# The agent logs a line per call: only the lines of its listeners and those other than INFO
# are kept (agent.log), and the number of lines of each level (levels).
env -u APP_ENV PATH="$tmp/bin" "$binary" -conf "$tmp/conf" > >(tee \
  >(grep --line-buffered 'server listening on: ' >"$tmp/listening") \
  >(grep --line-buffered -v '^INFO' >"$tmp/agent.log") |
  awk '{ lines[$1]++ } END { for (l in lines) { printf "%s%s %d", sep, l, lines[l]; sep = ", " } }' >"$tmp/levels") 2>&1 &
agent=$!
touch "$tmp/listening" "$tmp/agent.log"
port_of() {  # SERVER: the port from its "server listening on" line
  sed -n "s/.*\\[$1\\] server listening on: [0-9.]*:\\([0-9]*\\).*/\\1/p" "$tmp/listening"
}
for _ in $(seq 100); do
  [ -n "$(port_of HTTP)" ] && [ -n "$(port_of gRPC)" ] && break
  sleep 0.1
done
http_port=$(port_of HTTP)
grpc_port=$(port_of gRPC)
[ -n "$http_port" ] && [ -n "$grpc_port" ] || { cat "$tmp/listening" "$tmp/agent.log" >&2; exit 1; }

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$agent/status"; }
# Resident memory in kB: all, anonymous (heap and stacks), file-backed (the program's pages).
memory() { awk '/^(VmRSS|RssAnon|RssFile)/ {printf "%s%s", sep, $2; sep = " "}' "/proc/$agent/status"; }
fds() { ls "/proc/$agent/fd" | wc -l; }
threads() { awk '/^Threads/ {print $2}' "/proc/$agent/status"; }

file=$tmp/etc/ldirectord.cf
worked() {  # PEER_VIP
  printf '{"cluster":{"vip":"192.0.2.10","peer_vip":"%s","node_ip":"198.51.100.21",' "$1"
  printf '"peer_ip":"198.51.100.22","services":[{"port":80,"protocol":"TCP","scheduler":"wrr",'
  printf '"real_servers":[{"ip":"198.51.100.31"},{"ip":"198.51.100.32","weight":5,'
  printf '"forward_mode":"DSR"}]},{"port":53,"protocol":"UDP","real_servers":[{"ip":'
  printf '"198.51.100.33","forward_mode":"TUN"}]}],"ldirectord_config_dir":"%s"}}' "$file"
}
worked "" >"$tmp/create0.json"
worked 192.0.2.11 >"$tmp/create1.json"
expected=("$src/internal/data/testdata/worked_example.cf"
          "$src/internal/data/testdata/worked_example_peer.cf")
printf '\0\0\0\0\0' >"$tmp/empty.frame"  # an empty ListIpvsClustersRequest
cat >"$tmp/routes.lua" <<'EOF'
local paths = {"/helloworld/alice", "/ipvs/clusters?page_size=10", "/helloworld/%E4%B8%AD"}
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", paths[n % #paths + 1])
end
EOF

# Warm: one create, then the idle figures that the end is compared with.
curl -sS --noproxy '*' -o /dev/null -H 'Content-Type: application/json' \
  --data-binary "@$tmp/create0.json" "http://127.0.0.1:$http_port/ipvs/cluster"
sleep 1
fds_before=$(fds)
rss_before=$(rss_kb)

start=$(date +%s)
wrk -t1 -c8 -d"${seconds}s" --timeout 30s -s "$tmp/routes.lua" \
  "http://127.0.0.1:$http_port" >"$tmp/wrk.out" 2>&1 &
pids+=($!)
wrk_pid=$!
h2load -c8 -m4 -t1 -D "$seconds" -d "$tmp/empty.frame" \
  -H 'content-type: application/grpc' -H 'te: trailers' \
  "http://127.0.0.1:$grpc_port/ipvs.v1.Ipvs/ListIpvsClusters" >"$tmp/h2load.out" 2>&1 &
pids+=($!)
h2load_pid=$!

creates=0
create_failures=0
next_sample=$start
: >"$tmp/samples"
while [ $(($(date +%s) - start)) -lt "$seconds" ] && kill -0 "$agent" 2>/dev/null; do
  i=$((creates % 2))
  status=$(curl -sS --noproxy '*' --max-time 30 -o "$tmp/reply" -w '%{http_code}' \
    -H 'Content-Type: application/json' --data-binary "@$tmp/create$i.json" \
    "http://127.0.0.1:$http_port/ipvs/cluster" 2>>"$tmp/curl.err" || true)
  creates=$((creates + 1))
  if [ "$status" != 200 ] || ! cmp -s "$file" "${expected[$i]}"; then
    create_failures=$((create_failures + 1))
    echo "create $creates: $status $(cat "$tmp/reply" 2>/dev/null)" >>"$tmp/create.err"
  fi
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    echo "$((now - start)) $(memory) $(fds) $(threads)" >>"$tmp/samples"
    next_sample=$((next_sample + 5))
  fi
  sleep 0.1
done
alive=yes
kill -0 "$agent" 2>/dev/null || alive=no
wait "$wrk_pid" "$h2load_pid" || true
pids=()
sleep 2
fds_after=$(fds 2>/dev/null || echo -)
rss_after=$(rss_kb 2>/dev/null || echo -)
kill -TERM "$agent" 2>/dev/null || true
code=0
wait "$agent" || code=$?
agent=

# wrk: requests, socket errors and answers other than 2xx/3xx.
wrk_requests=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' "$tmp/wrk.out")
wrk_errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$tmp/wrk.out")
wrk_non2xx=$(awk '/Non-2xx/ {print $NF}' "$tmp/wrk.out")
wrk_errors=$((${wrk_errors:-0} + ${wrk_non2xx:-0}))
# h2load: requests that failed, errored or timed out, and answers other than 2xx.
read -r h2_requests h2_failed h2_errored h2_timeout < <(awk '/^requests:/ {
  gsub(",", ""); print $2, $10, $12, $14 }' "$tmp/h2load.out")
h2_non2xx=$(awk '/^status codes:/ {gsub(",", ""); print $5 + $7 + $9}' "$tmp/h2load.out")
h2_bad=$((${h2_failed:-1} + ${h2_errored:-0} + ${h2_timeout:-0} + ${h2_non2xx:-0}))
reloads=$(grep -c . "$tmp/calls" || true)

# Memory after warm-up (the first fifth): least-squares slope in kB per minute, and the mean
# of the last quarter against that of the quarter after warm-up.
read -r slope early late rss_min rss_max fds_min fds_max < <(awk -v warm=$((seconds / 5)) '
  BEGIN { n = 0 }
  $1 >= warm { t[n] = $1; r[n] = $2; f[n] = $5; n++ }
  END {
    if (n < 4) { print "- - - - - - -"; exit }
    for (i = 0; i < n; i++) { st += t[i]; sr += r[i] }
    for (i = 0; i < n; i++) { num += (t[i] - st / n) * (r[i] - sr / n); den += (t[i] - st / n) ^ 2 }
    q = int(n / 4); rmin = rmax = r[0]; fmin = fmax = f[0]
    for (i = 0; i < n; i++) {
      if (i < q) e += r[i]; if (i >= n - q) l += r[i]
      if (r[i] < rmin) rmin = r[i]; if (r[i] > rmax) rmax = r[i]
      if (f[i] < fmin) fmin = f[i]; if (f[i] > fmax) fmax = f[i]
    }
    printf "%.1f %d %d %d %d %d %d\n", num / den * 60, e / q, l / q, rmin, rmax, fmin, fmax
  }' "$tmp/samples")

echo "soak: $seconds s on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  HTTP (wrk -c8):         ${wrk_requests:-?} requests, $wrk_errors failed"
echo "  gRPC (h2load -c8 -m4):  ${h2_requests:-?} requests, $h2_bad failed"
echo "  creates every 100 ms:   $creates, $create_failures failed, $reloads reloads"
echo "  agent:                  alive at the end: $alive; exit status after SIGTERM: $code"
echo "  resident memory (kB):   idle before $rss_before, after warm-up min $rss_min max $rss_max,"
echo "                          quarter after warm-up $early, last quarter $late," \
  "trend $slope kB/min; idle after $rss_after"
echo "  descriptors:            idle before $fds_before, under load $fds_min-$fds_max," \
  "idle after $fds_after"
echo "  samples:                $(wc -l <"$tmp/samples") (every 5 s)"
sleep 1  # for the log's counts
echo "  log lines:              $(cat "$tmp/levels" 2>/dev/null)"

fail=0
[ "$wrk_errors" = 0 ] && [ "$h2_bad" = 0 ] && [ "$create_failures" = 0 ] || {
  echo "soak: FAILED requests" >&2
  cat "$tmp/create.err" "$tmp/curl.err" 2>/dev/null | head -20 >&2
  cat "$tmp/wrk.out" "$tmp/h2load.out" >&2
  fail=1
}
[ "$reloads" = "$((creates + 1))" ] || { echo "soak: $reloads reloads for $((creates + 1)) creates" >&2; fail=1; }
[ "$alive" = yes ] && [ "$code" = 0 ] || { echo "soak: the agent crashed" >&2; tail -20 "$tmp/agent.log" >&2; fail=1; }
# Growth: the last quarter above the one after warm-up by more than 5 % and 2 MB.
[ "$late" != - ] && awk -v e="$early" -v l="$late" 'BEGIN { exit !(l - e > 2048 && l > e * 1.05) }' &&
  { echo "soak: resident memory grows" >&2; fail=1; }
[ "$fds_after" != - ] && [ "$fds_after" -le $((fds_before + 2)) ] ||
  { echo "soak: descriptors left behind" >&2; fail=1; }
exit $fail
