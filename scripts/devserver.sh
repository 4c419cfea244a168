# Sourced by the scripts that run the program against the local server.
# start_devserver BINARY FOLDER: starts zentrel-devserver on a fresh sample
# table FOLDER/tables.sqlite, user "stamp" with a password made up for this
# run (handed over in the environment, never on a command line), on a free
# port. Sets server_pid, port (decimal), port_hex and password; fails when
# the server does not start. stop_devserver ends it.
start_devserver() {
  local binary=$1 folder=$2
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  ZENTREL_DEVSERVER_PASSWORD=$password "$binary" \
    --user stamp --db "$folder/tables.sqlite" --sample --port 0 >"$folder/server.out" 2>"$folder/server.err" &
  server_pid=$!
  port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$folder/server.out")
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$folder/server.err" >&2; return 1; }
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the local server did not start" >&2; return 1; }
  port_hex=$(printf '%X' "$port")
}

stop_devserver() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    server_pid=
  fi
  return 0
}
