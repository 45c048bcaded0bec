#!/usr/bin/env bash
# Renders velmo.svg into the six PNGs of the executable's icon group. The PNGs are
# committed, so only a change of the drawing needs this (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 256; do
  rsvg-convert --width "$size" --height "$size" --format png velmo.svg --output "velmo-$size.png"
done
