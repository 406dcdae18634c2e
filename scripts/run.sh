#!/usr/bin/env bash
# The main job: set up, build, and report what fltInfo finds in pictures
# that the tests write.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build/main" -DCMAKE_BUILD_TYPE=Release
"$root/build/main/tests/module_tests" --gtest_filter='FileInfo*:PictureHeader*' --gtest_brief=1
