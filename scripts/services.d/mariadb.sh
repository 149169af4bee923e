# MariaDB server for the MySQL tests: a private data folder under $SERVICES_DIR/mariadb, a private
# loopback port and socket, the hosting's databases of tests/fixtures/mysql.sql and one test user.
# Sourced by scripts/services.sh.
#
# Exports APIT8_TEST_MYSQL_HOST, APIT8_TEST_MYSQL_PORT, APIT8_TEST_MYSQL_SOCKET,
# APIT8_TEST_MYSQL_USER and APIT8_TEST_MYSQL_PASSWORD.


_mariadb_bin() {
  local b
  for b in "$@"; do
    command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return 0; }
    [ -x "/usr/sbin/$b" ] && { echo "/usr/sbin/$b"; return 0; }
  done
  echo "none of $* found (packages mariadb-server, mariadb-client)" >&2
  return 1
}

start_mariadb() {
  local dir="$SERVICES_DIR/mariadb" server install client admin port password i repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  server=$(_mariadb_bin mariadbd mysqld) || return 1
  install=$(_mariadb_bin mariadb-install-db mysql_install_db) || return 1
  client=$(_mariadb_bin mariadb mysql) || return 1
  admin=$(_mariadb_bin mariadb-admin mysqladmin) || return 1
  rm -rf "$dir"
  mkdir -p "$dir/data" "$dir/tmp"
  port=$(services_free_port) || return 1
  password=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # A unix socket path must stay short (about 100 bytes); a deep build folder gets one in /tmp.
  local sock="$dir/mysqld.sock"
  if [ ${#sock} -gt 90 ]; then
    sock="$(mktemp -d /tmp/apit8-mariadb.XXXXXX)/mysqld.sock"
  fi

  "$install" --no-defaults --user=root --datadir="$dir/data" --auth-root-authentication-method=socket \
    --skip-test-db >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; return 1; }

  "$server" --no-defaults --user=root --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --port="$port" --bind-address=127.0.0.1 --socket="$sock" --pid-file="$dir/mysqld.pid" \
    --log-error="$dir/error.log" --skip-name-resolve --skip-log-bin --innodb-buffer-pool-size=32M \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci >/dev/null 2>&1 &
  local server_pid=$!
  echo "$server_pid" > "$dir/server.pid"
  echo "$sock" > "$dir/socket.path"
  for i in $(seq 1 300); do
    "$admin" --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "mariadb: the server stopped while starting" >&2
      cat "$dir/error.log" >&2
      stop_mariadb
      return 1
    fi
    sleep 0.1
  done
  "$admin" --no-defaults --socket="$sock" -uroot ping >/dev/null 2>&1 ||
    { echo "mariadb: no answer on $dir/mysqld.sock" >&2; cat "$dir/error.log" >&2; stop_mariadb; return 1; }

  {
    cat "$repo/tests/fixtures/mysql.sql"
    echo "CREATE USER 'apit8'@'127.0.0.1' IDENTIFIED BY '$password';"
    echo "CREATE USER 'apit8'@'localhost' IDENTIFIED BY '$password';"
    echo "GRANT ALL PRIVILEGES ON *.* TO 'apit8'@'127.0.0.1';"
    echo "GRANT ALL PRIVILEGES ON *.* TO 'apit8'@'localhost';"
    echo "FLUSH PRIVILEGES;"
  } | "$client" --no-defaults --socket="$sock" -uroot >"$dir/setup.log" 2>&1 ||
    { cat "$dir/setup.log" >&2; stop_mariadb; return 1; }

  export APIT8_TEST_MYSQL_HOST=127.0.0.1
  export APIT8_TEST_MYSQL_PORT=$port
  export APIT8_TEST_MYSQL_SOCKET="$sock"
  export APIT8_TEST_MYSQL_USER=apit8
  export APIT8_TEST_MYSQL_PASSWORD=$password
  echo "mariadb: listening on 127.0.0.1:$port" >&2
}

stop_mariadb() {
  local dir="$SERVICES_DIR/mariadb" pid i
  [ -f "$dir/server.pid" ] || return 0
  pid=$(cat "$dir/server.pid")
  # Only a process id of our own: 0 or a negative number would name a group, or every process.
  case "$pid" in ''|0|*[!0-9]*) rm -f "$dir/server.pid"; return 0 ;; esac
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$dir/server.pid"
  unset APIT8_TEST_MYSQL_HOST APIT8_TEST_MYSQL_PORT APIT8_TEST_MYSQL_SOCKET APIT8_TEST_MYSQL_USER \
    APIT8_TEST_MYSQL_PASSWORD
}
