# Services the tests need, started in private folders on private ports and stopped after.
# Sourced by ./run test; each service adds a start and a stop function below.
SERVICES_DIR="${SERVICES_DIR:-$PWD/build/services}"
services_started=()

# A loopback port that nothing listens on, from a range away from the usual services and below
# the system's ephemeral ports (which any outgoing connection may hold while a server binds).
services_free_port() {
  local p tries=0 low=32768 high span
  read -r low high < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  span=$(( low > 21024 ? low - 20000 : 1024 ))
  while [ $tries -lt 200 ]; do
    p=$(( low > 21024 ? 20000 + (RANDOM % span) : 10000 + (RANDOM % span) ))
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
