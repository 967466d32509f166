#!/usr/bin/env bash
# Runs the keychain tests against a gnome-keyring started on this (private) session bus,
# its login collection made and unlocked with a password of the test's own.
set -euo pipefail
tests=$1
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
export XDG_DATA_HOME=$HOME/.local/share XDG_RUNTIME_DIR=$HOME/run
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'velmora-test' | gnome-keyring-daemon --unlock --components=secrets)"
VELMORA_REAL_KEYCHAIN=1 "$tests" --gtest_filter='KeychainStore*'
