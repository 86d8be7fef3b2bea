#!/usr/bin/env bash
# Fails when a file includes a layer above its own. The layers, lowest first:
# base, models, agent, runner, cli; resources/ holds data any layer may use.
# Sources never include tests.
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
[ $status -ne 0 ] || echo "layers: every include points down"
exit $status
