#!/usr/bin/env bash
# Renders the three mails (greeting card, info to the other members, internal reminder) for
# the sample member with the editor's preview renderer and with headless Chromium, and writes
# both side by side with their difference into render-compare/ for a person to look at.
# Also writes the element boxes of both renderers (<kind>.browser-boxes.txt beside
# <kind>.lindora-boxes.txt). Not a test.
#   scripts/render-compare.sh [build folder] [width]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
width=${2:-664}
out=$root/render-compare

browser=
for candidate in chromium chromium-browser google-chrome; do
    if command -v "$candidate" >/dev/null; then
        browser=$(command -v "$candidate")
        break
    fi
done
if [ -z "$browser" ]; then
    echo "Chromium not found on PATH (Debian: apt-get install chromium)" >&2
    exit 1
fi

if [ ! -x "$build/bin/render_mails" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DLINDORA_BUILD_BENCH=ON >&2
fi
cmake --build "$build" --target render_mails >&2

mkdir -p "$out"
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
sandbox=()
if [ "$(id -u)" = 0 ]; then
    # Chromium refuses to run as root with its sandbox.
    sandbox=(--no-sandbox)
fi
run_browser() {
    "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --hide-scrollbars \
        --user-data-dir="$profile" "${sandbox[@]}" "$@" 2>/dev/null
}

"$build/bin/render_mails" "$out" "$width"

# Element boxes in the browser: a copy of the page that writes them into itself.
boxes_script='<script>
window.addEventListener("load", function () {
var lines = [];
["div", "h1", "p", "img", "td"].forEach(function (tag) {
  Array.prototype.forEach.call(document.getElementsByTagName(tag), function (el, i) {
    var r = el.getBoundingClientRect();
    lines.push([tag, i, Math.round(r.left), Math.round(r.top + window.scrollY),
                Math.round(r.width), Math.round(r.height)].join(" "));
  });
});
var pre = document.createElement("pre");
pre.id = "lindora-boxes";
pre.textContent = lines.join("\n");
document.documentElement.appendChild(pre);
});
</script>'

for kind in card info reminder; do
    height=$(python3 -c 'import struct,sys; f=open(sys.argv[1],"rb"); f.read(16); print(struct.unpack(">II", f.read(8))[1])' "$out/$kind.lindora.png")
    run_browser --window-size="$width,$height" --screenshot="$out/$kind.browser.png" \
        "file://$out/$kind.browser.html"
    { cat "$out/$kind.browser.html"; printf '%s\n' "$boxes_script"; } >"$out/$kind.boxes.html"
    run_browser --window-size="$width,$height" --dump-dom "file://$out/$kind.boxes.html" |
        python3 -c 'import html,re,sys; m=re.search(r"<pre id=\"lindora-boxes\">(.*?)</pre>", sys.stdin.read(), re.S); print(html.unescape(m.group(1)) if m else "")' \
            >"$out/$kind.browser-boxes.txt"
    rm -f "$out/$kind.boxes.html"
    printf '%-9s ' "$kind:"
    "$build/bin/render_mails" --compare "$out/$kind.lindora.png" "$out/$kind.browser.png" \
        "$out/$kind.side-by-side.png"
done
echo "Images in $out/*.side-by-side.png"
