#!/usr/bin/env bash
# The main job on a fresh machine: installs the packages, builds the suite, shows the configuration
# commands on the bundled example, then runs the gateway against a simulated device and watches its
# live values (VANTA_DEMO_CHANGES lines, default 20) before shutting it down.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTA_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

gatectl="$build/bin/gatectl"
config="$build/DATA/ServerCommData.dat"
"$gatectl" config build "$root/tools/gatectl/examples/example.json" "$config"
"$gatectl" config check "$config"
"$gatectl" config dump "$config"

# Live: a simulated switch on a loopback address (its counters move), the gateway polling it and
# gatectl watching its values, among them a derived one (the link utilization of eth0). Everything
# runs as the current user: registry, sockets and ports live under the build tree.
demo="$build/demo"
mkdir -p "$demo"
export VANTA_REGISTRY="$demo/registry" VANTA_RUNTIME_DIR="$demo/run" VANTA_UNIT_DIR="$demo"
export VANTA_SNMP_PORT=${VANTA_SNMP_PORT:-16161} VANTA_TRAP_ADDRESS=127.0.0.1
export VANTA_TRAP_PORT=${VANTA_TRAP_PORT:-16162}
"$build/bin/simagent" --data "$root/gateway/demo/switch.snmprec" \
  --endpoint "127.0.0.2:$VANTA_SNMP_PORT" --ready-file "$demo/agent.ready" > "$demo/agent.log" 2>&1 &
agent=$!
gateway=""
trap 'kill $agent ${gateway:+$gateway} 2>/dev/null; wait 2>/dev/null || true' EXIT
"$gatectl" config build "$root/gateway/demo/demo.json" "$config"
"$build/bin/snmpgate" > "$demo/gateway.log" 2>&1 &
gateway=$!
for _ in $(seq 50); do [ -S "$VANTA_RUNTIME_DIR/{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}.sock" ] && break; sleep 0.1; done
"$gatectl" devices
"$gatectl" browse
sleep 3  # two polls, so the rates have a baseline
"$gatectl" watch --rate 1000 --count ${VANTA_DEMO_CHANGES:-20} \
  127-0-0-2.Normal_Tags.sysUpTime 127-0-0-2.Normal_Tags.ifInOctets-1 \
  127-0-0-2.Normal_Tags.ifInOctets-1_Filtered 127-0-0-2.Special_Tags.Link1_Utilization \
  127-0-0-2.Special_Tags.InOctets_Rate
"$gatectl" status
if [ -n "${VANTA_DEMO_MONITOR:-}" ]; then "$build/bin/gatetray"; fi
# The viewer on the same gateway: chart the link utilization and the octet rate, capture, export.
if [ -n "${VANTA_DEMO_VIEWER:-}" ]; then "$build/bin/opcwatch"; fi
"$gatectl" shutdown
