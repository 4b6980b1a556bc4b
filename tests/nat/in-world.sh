#!/bin/sh
# Runs a test program that builds a small internet of network namespaces (nat-world.sh), or
# exits 77 (skipped) with the reason when this machine cannot build one.
"$(dirname "$0")/nat-world.sh" check || exit $?
exec "$@"
