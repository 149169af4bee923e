# Firebird 3 server for the TCP tests: its own root (configuration, security database) under
# $SERVICES_DIR/firebird, listening on a private loopback port. Sourced by scripts/services.sh.
#
# Exports APIT8_TEST_FB_HOST, APIT8_TEST_FB_PORT, APIT8_TEST_FB_USER, APIT8_TEST_FB_PASSWORD and
# APIT8_TEST_FB_DATA (a folder the server can open database files in).


_firebird_lib_dir() {
  local d
  for d in /usr/lib/*/firebird/3.0 /usr/lib/firebird/3.0 /usr/lib/firebird3.0; do
    [ -e "$d/plugins/libEngine12.so" ] && { echo "$d"; return 0; }
  done
  echo "Firebird 3 engine not found (package firebird3.0-server)" >&2
  return 1
}

start_firebird() {
  local root="$SERVICES_DIR/firebird" lib port password i
  lib=$(_firebird_lib_dir) || return 1
  [ -x /usr/sbin/firebird ] || { echo "firebird: /usr/sbin/firebird missing" >&2; return 1; }
  rm -rf "$root"
  mkdir -p "$root/data" "$root/lock"
  ln -s "$lib/plugins" "$root/plugins"
  mkdir -p "$root/intl"
  cp -L "$lib/intl/fbintl.conf" "$root/intl/fbintl.conf"
  cp "$lib/intl/libfbintl.so" "$root/intl/libfbintl.so"
  ln -s "$lib/firebird.msg" "$root/firebird.msg"
  [ -e "$lib/UDF" ] && ln -s "$lib/UDF" "$root/UDF"
  [ -e "$lib/plugins.conf" ] && cp "$lib/plugins.conf" "$root/plugins.conf"
  port=$(services_free_port) || return 1
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  cat > "$root/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
ServerMode = Super
SecurityDatabase = $root/security3.fdb
AuthServer = Srp
AuthClient = Srp
UserManager = Srp
WireCrypt = Enabled
DatabaseAccess = Full
CONF
  : > "$root/databases.conf"

  # The security database, made through the embedded engine of this root, with its SYSDBA.
  printf "create database '%s/security3.fdb';\n" "$root" |
    FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" isql-fb -q -b -user SYSDBA >"$root/setup.log" 2>&1 || {
      cat "$root/setup.log" >&2; return 1; }
  printf "create user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$password" |
    FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" isql-fb -q -b -user SYSDBA "$root/security3.fdb" \
      >>"$root/setup.log" 2>&1 || { cat "$root/setup.log" >&2; return 1; }

  FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" /usr/sbin/firebird >"$root/server.log" 2>&1 &
  local server_pid=$!
  echo "$server_pid" > "$root/server.pid"
  for i in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "firebird: the server stopped while starting" >&2
      cat "$root/server.log" >&2
      stop_firebird
      return 1
    fi
    sleep 0.1
  done
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "firebird: no answer on port $port" >&2; stop_firebird; return 1; }

  export APIT8_TEST_FB_HOST=127.0.0.1
  export APIT8_TEST_FB_PORT=$port
  export APIT8_TEST_FB_USER=SYSDBA
  export APIT8_TEST_FB_PASSWORD=$password
  export APIT8_TEST_FB_DATA="$root/data"
  echo "firebird: listening on 127.0.0.1:$port" >&2
}

stop_firebird() {
  local root="$SERVICES_DIR/firebird" pid i
  [ -f "$root/server.pid" ] || return 0
  pid=$(cat "$root/server.pid")
  # Only a process id of our own: 0 or a negative number would name a group, or every process.
  case "$pid" in ''|0|*[!0-9]*) rm -f "$root/server.pid"; return 0 ;; esac
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$root/server.pid"
  unset APIT8_TEST_FB_HOST APIT8_TEST_FB_PORT APIT8_TEST_FB_USER APIT8_TEST_FB_PASSWORD APIT8_TEST_FB_DATA
}
