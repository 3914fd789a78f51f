#!/usr/bin/env bash
# Saves the documentation's pictures of gateadmin (main window and each dialog), of gatetray
# (main window and its help) and of opcwatch (main window while capturing, its dialogs and help)
# into docs/images/, running the programs on sample configurations under a virtual X display
# (Xvfb). The monitor and the viewer talk to a real gateway polling simulated devices on loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTA_BUILD_DIR:-$root/build}
cmake --build "$build" --target gateadmin gatetray opcwatch gatectl snmpgate simagent vanta_manual

# The program finds DATA/ and HELP/ beside its own folder, so it runs from a tree of its own.
tree=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/DATA" "$tree/PROFILES"
cp "$build/bin/gateadmin" "$tree/bin/"
cp -r "$build/HELP" "$tree/HELP"
cp "$build/DATA/ServerMib.dat" "$tree/DATA/"
"$build/bin/gatectl" config build "$root/scripts/screenshots/sample.json" "$tree/DATA/ServerCommData.dat"

mkdir -p "$root/docs/images"
# window, then the row the dialog opens on
for shot in "main sysUpTime" "device -" "oid ifInOctets.2" "tag Link2_Utilization" "help -" "mib -"; do
  set -- $shot
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$tree/bin/gateadmin" --screenshot "$root/docs/images/gateadmin-$1.png" \
    --window "$1" --select 127.0.0.2 --item "$2"
  echo "docs/images/gateadmin-$1.png"
done

# gateadmin's network scan over a loopback range where simulated agents answer on some addresses.
scan_port=17181
"$build/bin/simagent" --data "$root/gateway/demo/switch.snmprec" --ready-file "$tree/scan.ready" \
  --endpoint "127.0.0.2:$scan_port" --endpoint "127.0.0.3:$scan_port" \
  --endpoint "127.0.0.5:$scan_port" > "$tree/scan.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$tree/scan.ready" ] && break; sleep 0.1; done
VANTA_SNMP_PORT=$scan_port QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$tree/bin/gateadmin" --screenshot "$root/docs/images/gateadmin-scan.png" --window scan \
  --range 127.0.0.1-127.0.0.8
echo "docs/images/gateadmin-scan.png"

# gatetray: its own tree with the gateway, a configuration of five devices (one answers slowly, so
# its polls overlap; one is not polled), and an OPC client holding a group while the picture is
# taken. Registry, sockets and ports are private to this run.
mon="$tree/monitor"
mkdir -p "$mon/bin" "$mon/DATA"
cp "$build/bin/gatetray" "$build/bin/snmpgate" "$mon/bin/"
cp -r "$build/HELP" "$mon/HELP"
"$build/bin/gatectl" config build "$root/scripts/screenshots/monitor.json" "$mon/DATA/ServerCommData.dat"
export VANTA_REGISTRY="$mon/registry" VANTA_RUNTIME_DIR="$mon/run" VANTA_UNIT_DIR="$mon"
export VANTA_SNMP_PORT=${VANTA_SNMP_PORT:-17161} VANTA_TRAP_ADDRESS=127.0.0.1
export VANTA_TRAP_PORT=${VANTA_TRAP_PORT:-17162}
recording="$root/gateway/demo/switch.snmprec"
"$build/bin/simagent" --data "$recording" --ready-file "$mon/fast.ready" \
  --endpoint "127.0.0.2:$VANTA_SNMP_PORT" --endpoint "127.0.0.3:$VANTA_SNMP_PORT" \
  --endpoint "127.0.0.4:$VANTA_SNMP_PORT" --endpoint "127.0.0.6:$VANTA_SNMP_PORT" > "$mon/fast.log" 2>&1 &
pids+=($!)
"$build/bin/simagent" --data "$recording" --ready-file "$mon/slow.ready" --delay 350 \
  --endpoint "127.0.0.5:$VANTA_SNMP_PORT" > "$mon/slow.log" 2>&1 &
pids+=($!)
"$mon/bin/snmpgate" > "$mon/gateway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$VANTA_RUNTIME_DIR/{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}.sock" ] && break; sleep 0.1; done
"$build/bin/gatectl" watch --rate 1000 127-0-0-2.Normal_Tags.sysUpTime > "$mon/watch.log" 2>&1 &
pids+=($!)
sleep 4  # a few polls of every device, the slow one included
for shot in main help; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$mon/bin/gatetray" --screenshot "$root/docs/images/gatetray-$shot.png" --window "$shot"
  echo "docs/images/gatetray-$shot.png"
done
"$build/bin/gatectl" shutdown

# opcwatch: a tree of its own with the demo gateway polling a simulated switch whose counters
# move; the main window is taken after it has captured a chart of a link utilization and an
# octet rate for a while.
view="$tree/viewer"
mkdir -p "$view/bin" "$view/DATA"
cp "$build/bin/opcwatch" "$build/bin/snmpgate" "$view/bin/"
cp -r "$build/HELP" "$view/HELP"
"$build/bin/gatectl" config build "$root/gateway/demo/demo.json" "$view/DATA/ServerCommData.dat"
export VANTA_REGISTRY="$view/registry" VANTA_RUNTIME_DIR="$view/run" VANTA_UNIT_DIR="$view"
export VANTA_SNMP_PORT=17171 VANTA_TRAP_PORT=17172
"$build/bin/simagent" --data "$recording" --ready-file "$view/agent.ready" \
  --endpoint "127.0.0.2:$VANTA_SNMP_PORT" > "$view/agent.log" 2>&1 &
pids+=($!)
"$view/bin/snmpgate" > "$view/gateway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$VANTA_RUNTIME_DIR/{294939E1-E5DE-4C3A-BEF4-9B6C05B43DE9}.sock" ] && break; sleep 0.1; done
tags=127-0-0-2.Special_Tags.Link1_Utilization,127-0-0-2.Special_Tags.InOctets_Rate
# window, how long it captures before the picture (ms), the tags' alarm threshold (0: none; 1
# raises an alarm on every tag at the first sample)
for shot in "main 40000 0" "chart 0 0" "tag 0 1" "alarm 0 0" "alarms 5000 1" "help 0 0"; do
  set -- $shot
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$view/bin/opcwatch" --screenshot "$root/docs/images/opcwatch-$1.png" --window "$1" \
    --chart "Link 1" --tags "$tags" --capture "$2" --alarm "$3"
  echo "docs/images/opcwatch-$1.png"
done
"$build/bin/gatectl" shutdown
