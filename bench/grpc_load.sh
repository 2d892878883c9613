#!/usr/bin/env bash
# Unary ListIpvsClusters under h2load (-c16 -m10) on the agent's gRPC server, side by side
# with the grpc++ echo anchor, interleaved over ROUNDS rounds. Prints calls/s per run and
# the resident memory of each server after the load.
# Usage: bench/grpc_load.sh [BUILD_DIR] [ROUNDS] [CALLS]
# Needs h2load (Debian's nghttp2-client) and the anchors beside the repository
# (ANCHORS=/path/to/anchors to point elsewhere).
set -euo pipefail
build=${1:-build}
rounds=${2:-3}
calls=${3:-100000}
here=$(cd "$(dirname "$0")" && pwd)
anchors=${ANCHORS:-$here/../../shared/anchors}
ravelin_port=18091
anchor_port=18090

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --build "$build" --target grpc_bench_server >/dev/null
"$anchors/grpc-echo/build.sh" "$tmp/grpc-echo"
printf '\0\0\0\0\0' >"$tmp/empty.frame"  # an empty ListIpvsClustersRequest

APP_ENV=production "$build/bench/grpc_bench_server" "$ravelin_port" 2>/dev/null &
pids+=($!)
ravelin_pid=$!
"$tmp/grpc-echo" "$anchor_port" 2>/dev/null &
pids+=($!)
anchor_pid=$!

load() {  # PORT: prints calls/s, or FAILED
  h2load -n "$calls" -c 16 -m 10 -t 1 -d "$tmp/empty.frame" \
    -H 'content-type: application/grpc' -H 'te: trailers' \
    "http://127.0.0.1:$1/ipvs.v1.Ipvs/ListIpvsClusters" >"$tmp/out" 2>&1 || true
  if grep -q "requests: $calls total, $calls started, $calls done, $calls succeeded" "$tmp/out"; then
    sed -n 's/^finished in .*, \([0-9.]*\) req\/s.*/\1/p' "$tmp/out"
  else
    echo FAILED
    cat "$tmp/out" >&2
  fi
}
rss() { awk '/^VmRSS/ {print $2 / 1024 " MB"}' "/proc/$1/status"; }

for port in $ravelin_port $anchor_port; do  # both listening, and warm
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  calls=2000 load "$port" >/dev/null
done

printf '%-6s %12s %12s %7s\n' round ravelin anchor ratio
for r in $(seq "$rounds"); do
  a=$(load $ravelin_port)
  b=$(load $anchor_port)
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-6s %12s %12s %7s\n' "$r" "$a" "$b" "$ratio"
done
echo "RSS after the load: ravelin $(rss $ravelin_pid), anchor $(rss $anchor_pid)"
