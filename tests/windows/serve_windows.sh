#!/bin/bash
# velko.exe serve under 64-bit Wine, as a back-office computer runs it: a device on TCP (the
# native velko-sim), a price list synced and verified, the day closed and its report fetched
# over HTTP and sent to head office through a native Mosquitto; then installed as the Windows service "velko", started and stopped by the service
# manager, and removed.
#   serve_windows.sh PREFIX VELKO_SIM VELKO_EXE
set -euo pipefail
prefix=$1 sim=$2 exe=$3
export VELKO_WINEARCH=win64
source "$(dirname "$0")/wine.sh"
own_prefix "$prefix" serve
hold_wineserver
work=$(mktemp -d)
pids=()
cleanup() {
    wine "$exe" serve --uninstall-service </dev/null >/dev/null 2>&1 || true
    kill "${pids[@]}" 2>/dev/null || true
    release_wineserver
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work"/*.log 2>/dev/null; exit 1; }

"$sim" --tcp 0 >"$work/sim" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim" ] && break; sleep 0.05; done
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
broker=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$broker" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do (echo >"/dev/tcp/127.0.0.1/$broker") 2>/dev/null && break; sleep 0.05; done
mosquitto_sub -p "$broker" -q 1 -t 'velko/#' -v >"$work/heard" 2>/dev/null &
pids+=($!)
windir="Z:${work//\//\\}"
cat >"$work/velko.toml" <<TOML
listen = "127.0.0.1:$port"
data = '$windir\\data'
[[token]]
name = "office"
secret = "windows-secret-0123456789"
role = "operate"
[[device]]
name = "till-1"
line = "$(cat "$work/sim")"
[head_office]
broker = "mqtt://127.0.0.1:$broker"
store = "shop-w"
TOML
api=http://127.0.0.1:$port/api
auth="Authorization: Bearer windows-secret-0123456789"
up() {
    for _ in $(seq 150); do curl -sf "$api/health" >/dev/null && return 0; sleep 0.2; done
    return 1
}

# No TLS in this build's MQTT client: an mqtts:// broker is a fault of the configuration.
sed 's|broker = "mqtt://|broker = "mqtts://|' "$work/velko.toml" >"$work/tls.toml"
status=0
wine "$exe" serve --config "$windir\\tls.toml" </dev/null >"$work/tls.log" 2>&1 || status=$?
[ "$status" = 2 ] && grep -q "has no TLS" "$work/tls.log" || fail "mqtts:// was not refused ($status)"
wine "$exe" serve --config "$windir\\velko.toml" </dev/null >"$work/serve.log" 2>&1 &
pids+=($!)
up || fail "velko.exe serve did not answer"
printf 'kod;nazwa;cena\n123;KAWA ŻÓŁTA;4,50\n456;HERBATA;3,20\n' >"$work/prices.csv"
id=$(curl -s -H "$auth" -H 'Content-Type: text/csv' --data-binary @"$work/prices.csv" \
    "$api/devices/till-1/sync?verify=1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
state=$(job_state "$id")
[[ $state == "done 2 added"*"verified"* ]] || fail "sync: $state"
id=$(curl -s -X POST -H "$auth" "$api/devices/till-1/close-day" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
state=$(job_state "$id")
[[ $state == "done report"*"counters zeroed" ]] || fail "close-day: $state"
report=$(curl -s -H "$auth" -H 'Accept: text/csv' "$api/reports/1")
[[ $report == *"123,KAWA ŻÓŁTA,4.50,0,1,0.000,0.00"* ]] || fail "report: $report"
for _ in $(seq 100); do grep -q "velko/shop-w/till-1/closeday/" "$work/heard" && break; sleep 0.2; done
grep -q 'velko/shop-w/status {"state":"online"' "$work/heard" || fail "head office never heard the shop"
grep -q "velko/shop-w/till-1/closeday/" "$work/heard" || fail "no day report at head office"
echo "velko.exe serve: sync verified, day closed, report fetched and sent to head office"
kill "${pids[3]}"
wait "${pids[3]}" 2>/dev/null || true

# As a Windows service. Wine ends its services with the last program that is not one, so a
# program waits beside it meanwhile.
wine "$exe" serve --install-service --config "$windir\\velko.toml" </dev/null >"$work/install.log" 2>&1 ||
    fail "install"
# Wine has no virtual service accounts (the folder's permissions cannot name one, and the
# install warns so), but it keeps the account the service is registered with.
grep -q 'runs as NT SERVICE\\velko' "$work/install.log" || fail "the service's account"
wine reg query 'HKLM\System\CurrentControlSet\Services\velko' /v ObjectName </dev/null 2>/dev/null |
    grep -q 'NT SERVICE\\velko' || fail "the service is not registered with its account"
wine cmd /c "ping -n 60 127.0.0.1 > nul" </dev/null >/dev/null 2>&1 &
pids+=($!)
wine sc start velko </dev/null >"$work/start.log" 2>&1 || fail "sc start"
up || fail "the service did not answer"
[ "$(curl -s -H "$auth" "$api/jobs?limit=1" | grep -c '"state": "done"')" -ge 1 ] ||
    fail "the service does not have the job log"
wine sc stop velko </dev/null >/dev/null 2>&1 || fail "sc stop"
for _ in $(seq 50); do curl -sf "$api/health" >/dev/null || break; sleep 0.2; done
curl -sf "$api/health" >/dev/null && fail "the service did not stop"
grep -q "listening on" "$work/velko.toml.log" || fail "no service log"
wine "$exe" serve --uninstall-service </dev/null >/dev/null 2>&1 || fail "uninstall"
echo "velko serve as a Windows service: installed, started, stopped, removed"
