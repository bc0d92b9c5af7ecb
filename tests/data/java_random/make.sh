#!/usr/bin/env bash
# Writes expected.txt, the java.util.Random sequences that the generator
# tests of the variant recalibration compare with, from the installed
# OpenJDK. Run once by hand; the output is checked in beside this script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
javac -d "$work" "$here/JavaRandomOracle.java"
{
  echo "# java.util.Random sequences after 801 warm-up steps; made by make.sh with"
  echo "# $(java -version 2>&1 | head -1)"
  java -cp "$work" JavaRandomOracle
} > "$here/expected.txt"
