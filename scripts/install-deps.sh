#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing.
# As root it runs apt-get; otherwise it prints the exact command and fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  cmd="apt-get install -y --no-install-recommends ${missing[*]}"
  if [[ "$(id -u)" -ne 0 ]]; then
    echo "Kestrel needs these Debian packages: ${missing[*]}" >&2
    echo "Run as root:  apt-get update && $cmd" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The FTP and SOCKS servers are test peers that the fixtures start on 127.0.0.1 themselves:
  # their packages must not start system-wide daemons on every interface. Debian's
  # policy-rc.d hook (exit 101: "action forbidden") keeps the installation from starting them.
  guard=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$guard"
    chmod 755 "$guard"
    trap '[[ -n "$guard" ]] && rm -f "$guard"' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [[ -n "$guard" ]]; then
    rm -f "$guard"
    guard=""
  fi
  updated=yes
fi

# pure-ftpd conflicts with vsftpd (both are Debian's "ftp-server"), so it is not installed:
# its package is unpacked into a private folder that the test fixture runs it from. Its
# libraries are ordinary packages in packages.txt.
peers="${KESTREL_PEERS_DIR:-$HOME/.cache/kestrel/peers}"
if [[ ! -x "$peers/pure-ftpd/usr/sbin/pure-ftpd" || ! -x "$peers/pure-ftpd/usr/bin/pure-pw" ]]; then
  echo "Unpacking pure-ftpd into $peers/pure-ftpd"
  mkdir -p "$peers"
  chmod 700 "$peers"
  download="$(mktemp -d)"
  trap 'rm -rf "$download"' EXIT
  chown _apt "$download" 2>/dev/null || chmod 755 "$download" # apt downloads as its own user
  if [[ "${updated:-}" != yes && "$(id -u)" -eq 0 ]]; then
    apt-get update -qq
  fi
  (cd "$download" && apt-get download -qq pure-ftpd)
  rm -rf "$peers/pure-ftpd.new"
  dpkg-deb -x "$download"/pure-ftpd_*.deb "$peers/pure-ftpd.new"
  rm -rf "$peers/pure-ftpd"
  mv "$peers/pure-ftpd.new" "$peers/pure-ftpd"
fi
