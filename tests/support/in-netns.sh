#!/bin/sh
# Runs a test program inside a private network namespace that has only loopback, so that
# nothing it starts can reach beyond this machine. Exits 77 (skipped) where no namespace can
# be made.
if ! unshare -n true 2>/dev/null; then
  echo "SKIPPED: cannot create a private network namespace (needs root or user namespaces)"
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
