# Services the tests need, started in private folders on private ports and stopped after.
# Sourced by ./run test; each service adds a start and a stop function below.
SERVICES_DIR="${SERVICES_DIR:-$PWD/build/services}"
services_started=()

# A loopback port that nothing listens on, from a range away from the usual services.
services_free_port() {
  local p tries=0
  while [ $tries -lt 200 ]; do
    p=$(( 20000 + (RANDOM % 20000) ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
    tries=$((tries + 1))
  done
  echo "no free port found" >&2
  return 1
}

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
