#!/usr/bin/env bash
# Lists a folder of 10,000 files (or as many as asked for) over ssh on 127.0.0.1 with
# `kestrel-cli ls`, `kestrel-cli ls --json` and `ssh host ls -l`, in the same run, and prints the
# best of three times of each, the largest resident set of each (GNU time's %M, of the command
# itself: ssh's own children are not counted for either) and the ratios to ssh. sshd runs in the
# foreground on a free port with a host key, a client key and a configuration made here; the
# login is root's with that key (so the script needs root, as sshd does). kestrel-cli's time
# includes its probing of the host (a few dozen short commands) before the listing.
#
# usage: bench/ssh_list_bench.sh path/to/kestrel-cli [entries]
set -euo pipefail
cli="${1:?usage: $0 path/to/kestrel-cli [entries]}"
entries="${2:-10000}"
[[ "$(id -u)" -eq 0 ]] || { echo "$0: sshd and a root key login need root" >&2; exit 1; }
[[ -x /usr/sbin/sshd ]] || { echo "$0: /usr/sbin/sshd is missing (Debian package openssh-server)" >&2; exit 1; }
work="$(mktemp -d)"
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/files"
(cd "$work/files" && seq -f "file%06g.dat" 1 "$entries" | xargs touch)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
AllowUsers root
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
StrictModes no
PrintMotd no
PrintLastLog no
CONFIG
mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
server=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/host_key.pub")" >"$work/known_hosts"
cat >"$work/ssh_config" <<CONFIG
Host *
  UserKnownHostsFile $work/known_hosts
  IdentityFile $work/client_key
  IdentitiesOnly yes
CONFIG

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

url="ssh://root@127.0.0.1:$port$work/files"
ssh_time=$(best ssh -F "$work/ssh_config" -p "$port" -T root@127.0.0.1 ls -l "$work/files")
ssh_lines=$(cat "$work/lines")
ssh_peak=$(cat "$work/peak")
kestrel=$(best "$cli" --ssh-config "$work/ssh_config" ls "$url")
kestrel_lines=$(cat "$work/lines")
kestrel_peak=$(cat "$work/peak")
json=$(best "$cli" --ssh-config "$work/ssh_config" ls --json "$url")
json_lines=$(cat "$work/lines")
json_peak=$(cat "$work/peak")

for n in "$kestrel_lines" "$json_lines"; do
  [[ "$n" -eq "$entries" ]] || { echo "$0: kestrel-cli listed $n entries, not $entries" >&2; exit 1; }
done
printf 'folder of %d files over ssh on 127.0.0.1 (best of 3 runs each; peak resident set of the 3)\n' "$entries"
printf '%-22s  %8.3f s  %7.1f MB  (%d lines)\n' "ssh host ls -l" "$ssh_time" "$(echo "$ssh_peak / 1024" | bc -l)" \
  "$ssh_lines"
for run in "kestrel-cli ls:$kestrel:$kestrel_peak:$kestrel_lines" "kestrel-cli ls --json:$json:$json_peak:$json_lines"; do
  IFS=: read -r name time peak lines <<<"$run"
  printf '%-22s  %8.3f s  %7.1f MB  (%d lines)  ratio to ssh: time %.2f, memory %.1f\n' "$name" "$time" \
    "$(echo "$peak / 1024" | bc -l)" "$lines" "$(echo "$time / $ssh_time" | bc -l)" \
    "$(echo "$peak / $ssh_peak" | bc -l)"
done
