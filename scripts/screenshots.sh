#!/usr/bin/env bash
# The README pictures: a fresh home folder with a small knowledge base, then the real window under the
# offscreen platform, in English and in German, without and with the details panel.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (writes docs/*.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export QT_QPA_PLATFORM=offscreen
cli() { "$build/zel-cli" --home "$home" -k "Default knowledge base" -u admin -p "" "$@"; }

# The first start creates the default knowledge base (the wizard answered with its defaults).
"$build/zel" --home "$home" --check-start >/dev/null
page() {
    local file=$home/page.html
    printf '%s' "$2" >"$file"
    cli content put "$1" "$file"
}
projects=$(cli node add 0 "Projects")
garden=$(cli node add "$projects" "Garden plan" --keywords "garden, seeds, budget")
page "$garden" '<html><body><h1>Garden plan 2027</h1><p>Beds along the south fence get <b>tomatoes</b>,
<i>basil</i> and marigolds. The north side keeps the herbs.</p><ul><li>Order seeds by February</li>
<li>Compost the east bed in March</li><li>Drip line for the tomatoes</li></ul>
<p>Budget: about 240 for seeds, soil and the drip kit.</p></body></html>'
cli node add "$projects" "Kitchen renovation" >/dev/null
cli node add "$projects" "Trip to the coast" >/dev/null
notes=$(cli node add 0 "Reading notes")
cli node add "$notes" "Essays" >/dev/null
# The garden plan is the user's default document, so each start opens it.
sqlite3 "$home/data/DefaultKM.skm" "update userinfo set u_indexcontent=$garden, showwelcome='N'"

"$build/zel" --home "$home" --screenshot docs/main-window.png
"$build/zel" --home "$home" --detail --screenshot docs/details-panel.png
"$build/zel" --home "$home" --detail --language german.lng --screenshot docs/main-window-de.png
echo "docs/main-window.png docs/details-panel.png docs/main-window-de.png"
