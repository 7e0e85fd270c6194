#!/usr/bin/env bash
# Runs a command in a network of its own: only a loopback interface, no route out and no name
# server to reach, so a host name that a test must never resolve cannot leave the machine
# whatever happens. Exits 77 (skipped) where no such network can be made.
#   bash own_network.sh COMMAND [ARG...]
set -euo pipefail
if ! unshare --net true 2>/dev/null; then
    echo "skipped: no network namespace can be made here (unshare --net needs CAP_SYS_ADMIN)"
    exit 77
fi
exec unshare --net -- bash -c 'ip link set lo up && TEST_OWN_NETWORK=1 exec "$@"' _ "$@"
