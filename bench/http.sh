#!/usr/bin/env bash
# HTTP load: the agent's HTTP server (bench/http_server: whole middleware chain, JSON, the
# process logger writing to /dev/null) beside the reference servers of ../shared/anchors,
# with wrk at 16 and 128 keep-alive connections, interleaved and repeated. For each run:
# requests per second, p99 latency, and the server's CPU time per request (from
# /proc/PID/stat), which shifts less than throughput when other work shares the machine.
#
#   bash bench/http.sh [BUILD_DIR] [ROUNDS]
#
# Needs wrk; the Go anchor needs go, the nginx anchor nginx (both are skipped when absent).
set -euo pipefail

build=${1:-build}
rounds=${2:-3}
duration=${DURATION:-5s}
root=$(cd "$(dirname "$0")/.." && pwd)
anchors=${ANCHORS:-$root/../shared/anchors}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

command -v wrk >/dev/null || { echo "http.sh: wrk is not installed" >&2; exit 1; }
[ -x "$build/bench/http_server" ] || { echo "http.sh: build the benchmarks target first" >&2; exit 1; }

declare -A pid_of url_of
"$build/bench/http_server" 127.0.0.1:18083 2>/dev/null &
pids+=($!)
pid_of[ravelin]=$!
targets=("ravelin-hello=ravelin http://127.0.0.1:18083/helloworld/world"
         "ravelin-list=ravelin http://127.0.0.1:18083/ipvs/clusters")

if command -v go >/dev/null && [ -d "$anchors/go-healthz" ]; then
  (cd "$anchors/go-healthz" && GOCACHE=$work/gocache go build -o "$work/go-healthz" .)
  "$work/go-healthz" 127.0.0.1:18082 2>/dev/null &
  pids+=($!)
  pid_of[go]=$!
  targets=("go-healthz=go http://127.0.0.1:18082/healthz" "${targets[@]}")
fi
if command -v nginx >/dev/null && [ -f "$anchors/nginx-healthz.conf" ]; then
  mkdir -p "$work/nginx/tmp"
  nginx -p "$work/nginx" -c "$anchors/nginx-healthz.conf" -g 'daemon off;' 2>/dev/null &
  pids+=($!)
  pid_of[nginx]=$!
  targets=("nginx-healthz=nginx http://127.0.0.1:18081/healthz" "${targets[@]}")
fi
sleep 1

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tick=$(getconf CLK_TCK)

printf '%-14s %5s %10s %9s %12s\n' target conns req/s p99 cpu-us/req
for ((r = 1; r <= rounds; r++)); do
  for c in 16 128; do
    for t in "${targets[@]}"; do
      name=${t%%=*}
      rest=${t#*=}
      server=${rest%% *}
      url=${rest#* }
      before=$(cpu_ticks "${pid_of[$server]}")
      out=$(wrk -t1 -c"$c" -d"$duration" --latency "$url")
      after=$(cpu_ticks "${pid_of[$server]}")
      reqs=$(awk '/requests in/{print $1}' <<<"$out")
      rps=$(awk '/Requests\/sec/{print $2}' <<<"$out")
      p99=$(awk '$1=="99%"{print $2}' <<<"$out")
      us=$(awk -v c=$((after - before)) -v t="$tick" -v n="$reqs" 'BEGIN{printf "%.1f", c/t*1e6/n}')
      printf '%-14s %5s %10s %9s %12s\n' "$name" "$c" "$rps" "$p99" "$us"
    done
  done
done
