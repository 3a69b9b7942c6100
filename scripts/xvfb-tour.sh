#!/usr/bin/env bash
# A guided tour of the desktop program under a virtual X server, for looking at every window by
# eye (run by hand, not in CI). It installs Xvfb, xdotool and ImageMagick's import with apt when
# they are missing, builds the test tree when its programs are missing, prepares a temporary HOME
# with the pre-mined chain (350 blocks, stored by the headless test node) and the fixture wallet,
# starts the program there, walks its main windows with the keyboard and saves a picture of each.
#
#   scripts/xvfb-tour.sh [--language en|hu] [--shots DIR] [--keep]
#
# Pictures go to DIR (default build/xvfb-tour/<language>), numbered in the order taken. --keep
# leaves the temporary HOME in place and prints where it is. The program listens on its default
# ports 4004 (peers) and 4009 (pool mining) on 127.0.0.1, so nothing else may use them meanwhile.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TAVROK_BUILD_DIR:-$repo/build/test}
language=en
shots=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --language) language=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--language en|hu] [--shots DIR] [--keep]" >&2; exit 2 ;;
  esac
done
case "$language" in en|hu) ;; *) echo "--language is en or hu" >&2; exit 2 ;; esac
shots=${shots:-$repo/build/xvfb-tour/$language}

# ---- Tools ----
missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
command -v import >/dev/null || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

program=$build_dir/src/app/tavrok
test_node=$build_dir/tests/net/tavrok_test_node
if [ ! -x "$program" ] || [ ! -x "$test_node" ]; then
  TAVROK_BUILD_DIR=$build_dir TAVROK_JOBS=${TAVROK_JOBS:-4} "$repo/scripts/build.sh" test
fi

# ---- The HOME ----
home=$(mktemp -d /tmp/tavrok-tour-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" -eq 1 ]; then echo "HOME kept in $home"; else rm -rf "$home"; fi
}
trap cleanup EXIT

# The test node stores the first blocks of the pre-mined chain in <home>/Tavrok/Data and stops
# at the end of its (empty) input.
"$test_node" --home "$home" --address 127.0.0.2 --blocks 350 </dev/null >"$home/node-out.txt"
cp "$repo/tests/data/WalletKeys.dat" "$home/Tavrok/WalletKeys.dat"
chmod 600 "$home/Tavrok/WalletKeys.dat"
printf '[Localize]\nlanguage=%s\n' "$language" >"$home/TavrokWallet.ini"
mkdir -p "$shots"
rm -f "$shots"/*.png

# ---- The display ----
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$home/xvfb.txt" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$home" && HOME=$home exec "$program" >"$home/program.txt" 2>&1) &
program_pid=$!
pids+=("$program_pid")

shot_number=0
shot() {
  shot_number=$((shot_number + 1))
  sleep "${2:-1}"
  import -window root "$shots/$(printf '%02d' "$shot_number")-$1.png"
  echo "  $shots/$(printf '%02d' "$shot_number")-$1.png"
}
# Waits for a window whose title matches, gives its id.
window() {
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "no window named $1" >&2
  return 1
}
# There is no window manager: the keys go to the window given the input focus.
keys() {
  xdotool windowfocus --sync "$1" 2>/dev/null || true
  shift
  xdotool key --delay 150 "$@"
}
# The program's newest visible window other than the main one (a dialog), if any.
top_window() {
  xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | grep -vx "$main" | tail -1 || true
}
# Escape on the newest dialog.
close_top() {
  local id
  id=$(top_window)
  if [ -n "$id" ]; then keys "$id" Escape; fi
  sleep 0.5
}

echo "Pictures:"
main=$(window "Tavrok Wallet")
# The first start shows the about box once; the loaded window follows.
sleep 8
shot first-start 0
close_top
shot overview

# Wallet keys, options, peers.
keys "$main" ctrl+p
shot private-keys
close_top
keys "$main" ctrl+o
shot options
close_top

# Account information of the first listed account (a click on its row), the account explorer
# and its search.
xdotool mousemove --window "$main" 65 236 click 1
keys "$main" F1
shot account-information
close_top
keys "$main" ctrl+f
shot account-explorer
keys "$main" F3
shot find-next-high-balance
close_top

# The operation dialog on the current account, then cancelled.
keys "$main" F9
shot new-operation 2
close_top

# Find an operation by its hash: the input box, cancelled.
keys "$main" F5
shot find-operation
close_top

# The Mine Coins window from the top bar: its button is the last of the bar, at the right.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" $((WIDTH - 60)) 45 click 1
shot mine-coins 2
miner=$(top_window)
if [ -n "$miner" ]; then xdotool windowclose "$miner" 2>/dev/null || true; fi
sleep 0.5

# The Tools menu pages, through the menu bar: Alt opens it, the third menu is Tools.
for page in 1 2 3 4 5 6 7; do
  close_top
  keys "$main" alt Right Right Down
  for _ in $(seq $((page - 1))); do xdotool key Down; done
  xdotool key Return
  shot "tools-page-$page"
done

# The tour ends here: the program is stopped with the display.
echo "The program wrote: $home/program.txt"
