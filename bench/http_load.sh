#!/usr/bin/env bash
# Load figures for the HTTP front, next to nginx serving the same bytes in the
# same run: /api/health, a hashed asset, and (for nginx) its 304 revalidation;
# then 2,000 idle keep-alive connections held open while /api/health is timed.
# usage: bench/http_load.sh [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-10}"
export DEBIAN_FRONTEND=noninteractive
command -v wrk >/dev/null && command -v nginx >/dev/null ||
  { apt-get update -q && apt-get install -y -q --no-install-recommends wrk nginx; }

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_TESTS=OFF -DLUMORA_BENCH=ON >/dev/null
ninja -C build-release lumora make_test_jpeg >/dev/null
makejpeg=build-release/bench/make_test_jpeg

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null; rm -rf "$work"' EXIT
LP=18181 NP=18182

PORT=$LP LUMORA_DB="$work/lumora.db" PHOTO_ROOT="$work/photos" JWT_SECRET=bench \
  BOOTSTRAP_ADMIN_EMAIL=bench@localhost BOOTSTRAP_ADMIN_PASSWORD=bench-password ./build-release/lumora >/dev/null 2>"$work/lumora.err" &
lpid=$!
for _ in $(seq 50); do curl -sf "localhost:$LP/api/health" >/dev/null && break; sleep 0.1; done

# The same asset bytes for nginx.
asset=$(curl -s "localhost:$LP/" | grep -o '/assets/index-[^"]*\.js' | head -1)
mkdir -p "$work/www/assets" "$work/logs"
curl -s "localhost:$LP$asset" > "$work/www$asset"
printf '{"status":"ok","version":"bench"}\n' > "$work/www/health.json"
cat > "$work/nginx.conf" <<CONF
worker_processes 2;
error_log $work/logs/error.log;
pid $work/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen $NP;
    root $work/www;
    location /api/health { default_type application/json; alias $work/www/health.json; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"

# One uploaded photo: its card variant is served by both, with an ETag.
"$makejpeg" "$work/upload.jpg" 4000 3000
curl -s -c "$work/cookies" -H 'Content-Type: application/json' \
  -d '{"email":"bench@localhost","password":"bench-password"}' "localhost:$LP/api/auth/login" >/dev/null
photo=$(curl -s -b "$work/cookies" -F "file=@$work/upload.jpg;type=image/jpeg" "localhost:$LP/api/photos/upload" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["photo"]["id"])')
cookie="lumora_jwt=$(awk '$6=="lumora_jwt" {print $7}' "$work/cookies")"
vetag=$(curl -s -o /dev/null -D - -b "$cookie" "localhost:$LP/api/photos/$photo/variant/card" |
  awk -F': ' 'tolower($1)=="etag" {print $2}' | tr -d '\r')
mkdir -p "$work/www/v"
cp "$(find "$work/photos" -name 'card*.jpg' | head -1)" "$work/www/v/card.jpg"

# Every request from another client address (loopback is a trusted proxy), so the
# per-address limiter is exercised rather than refusing the run.
cat > "$work/addr.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  local ip = string.format("10.%d.%d.%d", (n >> 16) % 256, (n >> 8) % 256, n % 256)
  return wrk.format(nil, nil, { ["X-Forwarded-For"] = ip, ["If-None-Match"] = os.getenv("INM"),
                                ["Cookie"] = os.getenv("COOKIE") })
end
LUA

rps() { wrk -t2 -c64 -d"${secs}s" -s "$work/addr.lua" "$1" 2>/dev/null | awk '/Requests\/sec/ {print $2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f%%", (b > 0 ? 100 * a / b : 0) }'; }
row() { printf '%-28s lumora %10s req/s   nginx %10s req/s   ratio %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }

h1=$(INM= rps "http://127.0.0.1:$LP/api/health"); h2=$(INM= rps "http://127.0.0.1:$NP/api/health")
row "/api/health" "$h1" "$h2"
a1=$(INM= rps "http://127.0.0.1:$LP$asset"); a2=$(INM= rps "http://127.0.0.1:$NP$asset")
row "hashed asset (200)" "$a1" "$a2"
etag=$(curl -sI "http://127.0.0.1:$NP$asset" | awk -F': ' 'tolower($1)=="etag" {print $2}' | tr -d '\r')
n304=$(INM="$etag" rps "http://127.0.0.1:$NP$asset")
printf '%-28s nginx %10s req/s (embedded assets carry no validator, so lumora answers 200 here)\n' "asset revalidation (304)" "$n304"

v1=$(INM="$vetag" COOKIE="$cookie" rps "http://127.0.0.1:$LP/api/photos/$photo/variant/card")
netag=$(curl -sI "http://127.0.0.1:$NP/v/card.jpg" | awk -F': ' 'tolower($1)=="etag" {print $2}' | tr -d '\r')
v2=$(INM="$netag" rps "http://127.0.0.1:$NP/v/card.jpg")
row "card variant 304" "$v1" "$v2"
g1=$(INM= COOKIE="$cookie" rps "http://127.0.0.1:$LP/api/photos/$photo/variant/card")
g2=$(INM= rps "http://127.0.0.1:$NP/v/card.jpg")
row "card variant full GET" "$g1" "$g2"

# 2,000 idle keep-alive connections, then the latency of /api/health beside them.
python3 - "$LP" <<'PY' &
import socket, sys, time
port = int(sys.argv[1]); socks = []
for _ in range(2000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.99.0.1\r\n\r\n")
    socks.append(s)
for s in socks: s.recv(4096)
time.sleep(30)
PY
idle=$!
sleep 5
p99=$(wrk -t1 -c4 -d5s --latency -s "$work/addr.lua" "http://127.0.0.1:$LP/api/health" 2>/dev/null | awk '$1=="99%" {print $2}')
rss=$(awk '/VmRSS/ {print $2 " " $3}' /proc/$lpid/status)
conns=$(ls /proc/$lpid/fd | wc -l)
echo "2000 idle keep-alive connections: /api/health p99 $p99, resident memory $rss, open fds $conns"
kill $idle 2>/dev/null || true
