#!/bin/sh
# Runs a Qt Test program (the command line, with any wrapper in front of it) with its share of
# test functions: with TDC_TEST_PART=i and TDC_TEST_PARTS=n, every n-th function of the program's
# own list starting at the i-th, so that each function runs in exactly one of the n parts. Without
# TDC_TEST_PART the command runs as it stands.
set -eu
if [ -z "${TDC_TEST_PART:-}" ]; then
    exec "$@"
fi
functions="$("$@" -functions | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p' |
    awk -v part="$TDC_TEST_PART" -v parts="$TDC_TEST_PARTS" '(NR - 1) % parts == part - 1')"
if [ -z "$functions" ]; then
    echo "test-part.sh: part $TDC_TEST_PART of $TDC_TEST_PARTS has no test function" >&2
    exit 1
fi
# shellcheck disable=SC2086 # one argument per function name
exec "$@" $functions
