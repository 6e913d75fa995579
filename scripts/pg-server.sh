#!/usr/bin/env bash
# Starts or stops a throw-away PostgreSQL 15 server for tests.
#
#   scripts/pg-server.sh start STATE_DIR   initdb in a temporary folder, start on a
#                                          free loopback port, write the URL to
#                                          STATE_DIR/url
#   scripts/pg-server.sh stop STATE_DIR    stop the server and remove its folder
#
# The server runs as the invoking user, or as "postgres" when run as root.
# Password authentication (scram-sha-256) is required on TCP.
set -euo pipefail

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
action=${1:-}
state=${2:-}
if [[ -z "$action" || -z "$state" ]]; then
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
fi

as_server_user() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop_server() {
    if [[ -f "$state/cluster" ]]; then
        local cluster
        cluster=$(cat "$state/cluster")
        if [[ -d "$cluster/data" ]]; then
            as_server_user "$PG_BIN/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
        fi
        rm -rf "$cluster"
        rm -f "$state/cluster" "$state/url"
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

case "$action" in
start)
    for tool in initdb pg_ctl postgres; do
        if [[ ! -x "$PG_BIN/$tool" ]]; then
            echo "pg-server: $PG_BIN/$tool is missing; install the Debian package postgresql-15" >&2
            exit 1
        fi
    done
    mkdir -p "$state"
    stop_server  # a server left over from an interrupted run
    cluster=$(mktemp -d /tmp/cloudkit-pg-XXXXXX)
    chmod 755 "$cluster"
    password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
    printf '%s\n' "$password" >"$cluster/pwfile"
    if [[ $(id -u) -eq 0 ]]; then chown -R postgres: "$cluster"; fi
    echo "$cluster" >"$state/cluster"
    as_server_user "$PG_BIN/initdb" -D "$cluster/data" -U postgres --pwfile="$cluster/pwfile" \
        --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --locale=C.UTF-8 >"$cluster/initdb.log" 2>&1 || {
        cat "$cluster/initdb.log" >&2
        exit 1
    }
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        if as_server_user "$PG_BIN/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -p $port -k $cluster -c fsync=${PG_FSYNC:-off} -c max_connections=60" start >/dev/null; then
            echo "postgresql://postgres:$password@127.0.0.1:$port/postgres" >"$state/url"
            echo "pg-server: running on 127.0.0.1:$port (cluster $cluster)"
            exit 0
        fi
        echo "pg-server: start on port $port failed (attempt $attempt)" >&2
        tail -5 "$cluster/server.log" >&2 || true
    done
    exit 1
    ;;
stop)
    stop_server
    echo "pg-server: stopped"
    ;;
*)
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
    ;;
esac
