# Services the tests need, started in private folders on private ports and stopped after.
# Sourced by ./run test; each service adds a start and a stop function below.
SERVICES_DIR="${SERVICES_DIR:-$PWD/build/services}"
services_started=()

services_start() {
  mkdir -p "$SERVICES_DIR"
  local f
  for f in scripts/services.d/*.sh; do
    [ -e "$f" ] || continue
    # shellcheck disable=SC1090
    source "$f"
    local name
    name=$(basename "$f" .sh)
    "start_${name//-/_}"
    services_started+=("$name")
  done
}

services_stop() {
  local i
  for ((i=${#services_started[@]}-1; i>=0; i--)); do
    "stop_${services_started[$i]//-/_}" || true
  done
  services_started=()
}
