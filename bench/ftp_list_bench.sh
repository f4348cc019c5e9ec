#!/usr/bin/env bash
# Lists a folder of 10,000 files (or as many as asked for: 100000 is the large case) served by
# pyftpdlib on 127.0.0.1 with `kestrel-cli ls`, `kestrel-cli ls --json` and curl's raw LIST,
# in the same run, and prints the best of three times of each, the largest resident set of
# each (GNU time's %M) and the ratios to curl. All use passive mode; the password reaches them
# in the environment and in a private netrc file, never on a command line.
#
# usage: bench/ftp_list_bench.sh path/to/kestrel-cli [entries]
set -euo pipefail
cli="${1:?usage: $0 path/to/kestrel-cli [entries]}"
entries="${2:-10000}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/root"
(cd "$work/root" && seq -f "file%06g.dat" 1 "$entries" | xargs touch)
password="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
KESTREL_FIXTURE_FTP_PASSWORD="$password" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 "$here/../tests/fixtures/pyftpd_server.py" --root "$work/root" --user bench \
  --port-file "$work/port" 2>"$work/server.log" &
server=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
port="$(cat "$work/port")"
printf 'machine 127.0.0.1 login bench password %s\n' "$password" >"$work/netrc"
chmod 600 "$work/netrc"

# Seconds of one run of the command, its standard output counted into $work/lines and its
# peak resident set (kilobytes) into $work/rss.
timed() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/out"
  end=$(date +%s.%N)
  wc -l <"$work/out" >"$work/lines"
  echo "$end - $start" | bc -l
}

# The best time of three runs; the largest peak of the three into $work/peak.
best() {
  local best=999999 t peak=0 rss
  for _ in 1 2 3; do
    t=$(timed "$@")
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
    rss=$(tail -1 "$work/rss")
    (( rss > peak )) && peak=$rss
  done
  echo "$peak" >"$work/peak"
  echo "$best"
}

url="ftp://bench@127.0.0.1:$port/"
curl_time=$(best curl -s --netrc-file "$work/netrc" "ftp://127.0.0.1:$port/")
curl_lines=$(cat "$work/lines")
curl_peak=$(cat "$work/peak")
kestrel=$(KESTREL_PASSWORD="$password" best "$cli" --passive ls "$url")
kestrel_lines=$(cat "$work/lines")
kestrel_peak=$(cat "$work/peak")
json=$(KESTREL_PASSWORD="$password" best "$cli" --passive ls --json "$url")
json_lines=$(cat "$work/lines")
json_peak=$(cat "$work/peak")

printf 'folder of %d files on pyftpdlib (best of 3 runs each; peak resident set of the 3)\n' "$entries"
printf 'curl, raw LIST          %8.3f s  %7.1f MB  (%d lines)\n' "$curl_time" "$(echo "$curl_peak / 1024" | bc -l)" \
  "$curl_lines"
for run in "kestrel-cli ls:$kestrel:$kestrel_peak:$kestrel_lines" "kestrel-cli ls --json:$json:$json_peak:$json_lines"; do
  IFS=: read -r name time peak lines <<<"$run"
  printf '%-22s  %8.3f s  %7.1f MB  (%d lines)  ratio to curl: time %.2f, memory %.1f\n' "$name" "$time" \
    "$(echo "$peak / 1024" | bc -l)" "$lines" "$(echo "$time / $curl_time" | bc -l)" \
    "$(echo "$peak / $curl_peak" | bc -l)"
done
