#!/usr/bin/env bash
# Lists a folder of 10,000 files served by pyftpdlib on 127.0.0.1 with `kestrel-cli ls` and
# with curl's raw LIST, in the same run, and prints the best of three times of each and the
# ratio. Both use passive mode; the password reaches them in the environment and in a private
# netrc file, never on a command line.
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

# Seconds of one run of the command, its standard output counted into $work/lines.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out"
  end=$(date +%s.%N)
  wc -l <"$work/out" >"$work/lines"
  echo "$end - $start" | bc -l
}

best() {
  local best=999999 t
  for _ in 1 2 3; do
    t=$(timed "$@")
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  echo "$best"
}

url="ftp://bench@127.0.0.1:$port/"
kestrel=$(KESTREL_PASSWORD="$password" best "$cli" --passive ls "$url")
kestrel_lines=$(cat "$work/lines")
curl_time=$(best curl -s --netrc-file "$work/netrc" "ftp://127.0.0.1:$port/")
curl_lines=$(cat "$work/lines")

printf 'folder of %d files on pyftpdlib (best of 3 runs each)\n' "$entries"
printf 'curl, raw LIST          %8.3f s  (%d lines)\n' "$curl_time" "$curl_lines"
printf 'kestrel-cli ls          %8.3f s  (%d lines)  ratio to curl %.2f\n' "$kestrel" "$kestrel_lines" \
  "$(echo "$kestrel / $curl_time" | bc -l)"
