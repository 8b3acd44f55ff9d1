# Sourced by the scripts that run the shell against a site on loopback (the
# end-to-end tests and the demo).
#
# loopback_build BUILD PORT JOBS
#   Makes one certificate for localhost and 127.0.0.1 (once per build folder),
#   builds the shell as a test build for https://localhost:PORT that trusts
#   it, and builds the loopback site. Sets shell, site, cert and key. On a
#   failure it prints the end of the log and answers 1; the full log is
#   BUILD/build.log.
loopback_build() {
  local build=$1 port=$2 jobs=$3
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  cert="$build/cert/cert.pem"
  key="$build/cert/key.pem"
  site="$build/site/zorvan-test-site"
  mkdir -p "$build/cert"
  if [[ ! -s "$cert" || ! -s "$key" ]]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj /CN=localhost \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$key" -out "$cert" 2>/dev/null || {
      echo "could not make a certificate" >&2
      return 1
    }
  fi
  local generator=()
  if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  {
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVAN_TEST_BUILD=ON \
      -DZORVAN_SITE_ORIGIN="https://localhost:$port" -DZORVAN_TEST_TRUSTED_CERT="$cert" -DZORVAN_WITH_TESTS=OFF &&
      cmake --build "$build" -j "$jobs" &&
      cmake -S "$root/tools/test_site" -B "$build/site" &&
      cmake --build "$build/site" -j "$jobs"
  } >"$build/build.log" 2>&1 || {
    tail -40 "$build/build.log" >&2
    echo "the build failed; the full log is $build/build.log" >&2
    return 1
  }
  shell="$build/zorvan-exchange"
  [[ -x "$shell" ]] || {
    echo "no zorvan-exchange executable in $build" >&2
    return 1
  }
}
