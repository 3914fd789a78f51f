#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, test and run. Safe to run again.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  zlib1g-dev nlohmann-json3-dev libsnmp-dev libcapnp-dev capnproto libsystemd-dev
  # desktop programs (Qt 6 Widgets from Debian; the tests run on its offscreen platform; the
  # SVG plugin draws the programs' icons)
  qt6-base-dev libqt6svg6
  # opcwatch draws with Qt Charts, whose CMake package needs Qt's OpenGL development files
  qt6-charts-dev libqt6opengl6-dev
  # opcwatch sends its alarm e-mails over SMTP with libcurl
  libcurl4-openssl-dev
  # real peers used by the tests and the demo; libsnmp-base's MIB modules are what the MIB
  # compiler tests import
  snmpd snmp snmpsim libsnmp-base
  # tools the scripts and tests use (systemd-analyze checks the service unit,
  # desktop-file-validate the desktop entries)
  python3 procps iproute2 systemd desktop-file-utils openssl
  # the SMTP server the alarm e-mail tests start (the system interpreter runs it; openssl makes
  # the certificate of its STARTTLS)
  python3-aiosmtpd
  # scripts/screenshots.sh: a virtual X display for the documentation's pictures
  xvfb xauth
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
# The snmpd package would start a system agent on port 161; the suite starts its own peers.
if [ ! -e /usr/sbin/policy-rc.d ] && ! dpkg -s snmpd >/dev/null 2>&1; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
