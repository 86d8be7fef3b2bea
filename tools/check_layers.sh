#!/usr/bin/env bash
# Fails when a file includes a layer above its own, or, inside the Runner, a
# wing above its own. The layers, lowest first: base, models, agent, runner,
# cli; resources/ holds data any layer may use. Sources never include tests.
# Inside the Runner, a file declares in the namespace of its room.
#   tools/check_layers.sh [repository folder]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

layers=(base models agent runner cli)
status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  layer=${layers[$i]}
  [ -d "$layer" ] || continue
  above=("${layers[@]:$((i + 1))}")
  if [ ${#above[@]} -gt 0 ]; then
    pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]+\"($(IFS='|'; echo "${above[*]}"))/"
    if hits=$(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' "$pattern" "$layer"); then
      echo "$layer includes a layer above it:"
      echo "$hits"
      status=1
    fi
  fi
  if hits=$(grep -rnE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_-]+/tests/' "$layer/src"); then
    echo "$layer/src includes test code:"
    echo "$hits"
    status=1
  fi
done

# The Runner's wings, lowest first: each uses only those before it.
# plugins comes before bots because a turn lists and calls plugin tools,
# while plugins need nothing of a turn.
wings=(state devices plugins bots sap api serve)
src=runner/src
for ((i = 0; i < ${#wings[@]}; i++)); do
  wing=${wings[$i]}
  [ -d "$src/$wing" ] || continue
  above=("${wings[@]:$((i + 1))}")
  [ ${#above[@]} -gt 0 ] || continue
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$src/($(IFS='|'; echo "${above[*]}"))/"
  if hits=$(grep -rnE --include='*.cpp' --include='*.hpp' "$pattern" "$src/$wing"); then
    echo "runner/src/$wing includes a wing above it:"
    echo "$hits"
    status=1
  fi
done
for folder in "$src"/*/; do
  folder=$(basename "$folder")
  if [[ " ${wings[*]} " != *" $folder "* ]]; then
    echo "runner/src/$folder is not one of the wings (${wings[*]})"
    status=1
  fi
done
[ $status -ne 0 ] || echo "layers: every include points down, and every wing uses only those before it"
# Inside the Runner, each room's files declare in its namespace.
python3 tools/check_namespaces.py . || status=1
exit $status
