#!/usr/bin/env bash
# Installs the Debian 12 packages that a task needs, when missing.
#   deps.sh build   what building the library and the examples needs
#   deps.sh test    build + the test stack (GoogleTest, the locale the tests use,
#                   openpyxl to read exported workbooks back)
#   deps.sh bench   build + the benchmark harness and the peer libraries
#   deps.sh fuzz    AFL++ for long fuzzing runs (scripts/fuzz.sh; CI does not need it)
# Several groups may be given; no argument means "test".
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev zlib1g-dev libjpeg-dev libpng-dev
  libpugixml-dev libgeos-dev libproj-dev proj-data libgdal-dev
)
test_pkgs=(googletest libgtest-dev libgmock-dev locales libboost-graph-dev sqlite3 python3-openpyxl)
bench_pkgs=(libbenchmark-dev libboost-dev libboost-graph-dev python3-dev python3-jieba libgdal-dev libturbojpeg0-dev libglpk-dev libxlsxwriter-dev)
fuzz_pkgs=(afl++)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(test)

packages=("${build_pkgs[@]}")
want_locale=0
for g in "${groups[@]}"; do
  case "$g" in
    build) ;;
    test)  packages+=("${test_pkgs[@]}"); want_locale=1 ;;
    bench) packages+=("${bench_pkgs[@]}") ;;
    fuzz)  packages+=("${fuzz_pkgs[@]}") ;;
    *) echo "deps.sh: unknown group '$g' (build, test, bench, fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The number-format tests switch to a German locale (decimal comma) to show
# that the library's texts do not follow the process locale.
if [ "$want_locale" -eq 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not build the de_DE.UTF-8 locale"
fi
