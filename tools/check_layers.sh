#!/usr/bin/env bash
# Fails when a file includes a layer above its own, or, inside the Runner, a
# wing above its own. The layers, lowest first: base, models, agent, runner,
# cli; resources/ holds data any layer may use. Sources never include tests.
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
# Includes that still point up, each with why it stays: "file -> included".
allowed_upward=(
  # The App's seams are bound to this build's services where the App opens,
  # for every command; the binding names one service of each wing.
  "state/app/app_services.cpp -> *"
  # The App holds the plugins' state by value under its own lock, and its
  # MCP host hands out connections and sign-ins of MCP's own types.
  "state/app/app.hpp -> plugins/installed/plugin_store.hpp"
  "state/plugin_host/mcp_host.hpp -> plugins/mcp/pending_sign_in_map.hpp"
  "state/plugin_host/mcp_host.hpp -> plugins/mcp/server_connection.hpp"
  "state/plugin_host/mcp_json_host.hpp -> plugins/mcp_json/mcp_json_place.hpp"
  # Opening the App makes its MCP registry and reads mcp.json's summary.
  "state/app/open_app.cpp -> plugins/mcp/mcp_registry.hpp"
  "state/app/open_app.cpp -> plugins/mcp_json/doctor_summary.hpp"
)
is_allowed() { # file, included
  local entry
  for entry in "${allowed_upward[@]}"; do
    # shellcheck disable=SC2053  # the right side is a pattern on purpose
    [[ "$1 -> $2" == $entry ]] && return 0
  done
  return 1
}
src=runner/src
for ((i = 0; i < ${#wings[@]}; i++)); do
  wing=${wings[$i]}
  [ -d "$src/$wing" ] || continue
  above=("${wings[@]:$((i + 1))}")
  [ ${#above[@]} -gt 0 ] || continue
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]+\"$src/($(IFS='|'; echo "${above[*]}"))/"
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file=${hit%%:*}
    included=$(sed -E 's/.*#[[:space:]]*include[[:space:]]+"runner\/src\/([^"]+)".*/\1/' <<<"$hit")
    if ! is_allowed "${file#"$src/"}" "$included"; then
      echo "runner/src/$wing includes a wing above it: $hit"
      status=1
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.hpp' "$pattern" "$src/$wing" || true)
done
for folder in "$src"/*/; do
  folder=$(basename "$folder")
  if [[ " ${wings[*]} " != *" $folder "* ]]; then
    echo "runner/src/$folder is not one of the wings (${wings[*]})"
    status=1
  fi
done
[ $status -ne 0 ] || echo "layers: every include points down, and every wing uses only those before it"
exit $status
