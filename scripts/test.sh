#!/usr/bin/env bash
# Installs, builds and runs every test: headless ones directly, display ones under Xvfb, all inside a
# private D-Bus session with an unlocked Secret Service.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
exec dbus-run-session -- scripts/test-session.sh build
