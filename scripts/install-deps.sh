#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent, and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev
  # SQLite: the benchmarks compare against it and the SQL differential
  # tests check this engine's answers against its answers.
  libsqlite3-dev
  qt6-base-dev
  # Mail, SMS gateways, archives, spell checking.
  libcurl4-openssl-dev libzip-dev libhunspell-dev hunspell-en-gb
  # The SHA-1 digest of one gateway and the test peers' TLS.
  libssl-dev
  # Independent readers and peers the tests use through /usr/bin/python3
  # and the command line: PDF text, DBF and XLS files, an SMTP sink, a
  # display server for screenshot scripts.
  poppler-utils python3-dbf python3-xlrd python3-aiosmtpd
  xvfb xauth fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
