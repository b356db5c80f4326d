#!/usr/bin/env bash
# Builds the Debian packages (the wizard; the server too when the tree has it) into
# build-deb/packages/ and checks them: lintian (pedantic; a warning fails), and the desktop entry
# and AppStream data. A site's own settings pass through CMAKE_EXTRA_ARGS, e.g.
#   CMAKE_EXTRA_ARGS="-DZAZ_SERVER_HOST=kayit.example.net" scripts/package-debian.sh
# DEB_INSTALL=1 also installs the packages, starts the installed wizard offscreen, starts the
# server as its unit would (as its user, by hand where systemd does not run), runs operator
# commands on its store as root, purges the server package with either answer to its question
# about the store, and installs it over a store where earlier builds kept it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/packages.sh"
# systemd for systemd-analyze, man-db for its check of the unit's Documentation=.
ensure_packages dpkg-dev file lintian desktop-file-utils appstream systemd man-db

export BUILD_DIR="${DEB_BUILD_DIR:-$ROOT/build-deb}"
# Every build's packages have a version of their own, later than the last's: the time, then
# the commit. The programs themselves say the project's version.
commit="$(git -C "$ROOT" rev-parse --short=10 HEAD 2>/dev/null || echo unknown)"
project_version="$(sed -n '1s/^zazirod (\([^)]*\)).*/\1/p' "$ROOT/packaging/changelog")"
package_version="$project_version+$(date -u +%Y%m%d%H%M%S).$commit"
# The site's settings come last: they win over ours.
BUILD_TYPE=Release \
  CMAKE_EXTRA_ARGS="-DZAZ_BUILD_TESTS=OFF -DZAZ_BUILD_BENCH=OFF -DZAZ_PACKAGE_VERSION=$package_version ${CMAKE_EXTRA_ARGS:-}" \
  bash "$ROOT/scripts/setup.sh"

rm -rf "$BUILD_DIR/packages"
(cd "$BUILD_DIR" && cpack -G DEB)
mapfile -t debs < <(find "$BUILD_DIR/packages" -maxdepth 1 -name '*.deb' | sort)
((${#debs[@]})) || { echo "no package was made" >&2; exit 1; }

fail() {
  echo "$*" >&2
  exit 1
}

# Errors and warnings fail the build; pedantic notes and the rest are shown.
status=0
lintian --pedantic --fail-on error,warning "${debs[@]}" > "$BUILD_DIR/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$BUILD_DIR/lintian.txt" || true
((status == 0)) || fail "lintian found errors or warnings"
for d in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$d" Version)" = "$package_version" ] || fail "$(basename "$d") is not version $package_version"
  printf '%s: %s bytes, installed %s KiB\n' "$(basename "$d")" "$(stat -c %s "$d")" \
    "$(dpkg-deb -f "$d" Installed-Size)"
done

# The wizard's desktop entry and AppStream data, as the package holds them.
wizard_deb="$(find "$BUILD_DIR/packages" -maxdepth 1 -name 'zazirod_*.deb' | head -n 1)"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$wizard_deb" "$unpacked"
desktop="$(find "$unpacked/usr/share/applications" -name '*.desktop' | head -n 1)"
desktop-file-validate "$desktop"
appstreamcli validate --no-net --pedantic "$unpacked"/usr/share/metainfo/*.metainfo.xml
# The program names its window after the entry; the entry says so.
id="$(basename "$desktop" .desktop)"
grep -qx "StartupWMClass=$id" "$desktop" || fail "$desktop: StartupWMClass is not $id"
[ "$id" = "${id,,}" ] || fail "the desktop and AppStream id $id has upper-case letters"
echo "desktop entry $id: valid, StartupWMClass=$id"

# systemd-analyze verify: anything it says fails the build.
verify_unit() {
  local out rc=0
  out="$(systemd-analyze verify "$@" 2>&1)" || rc=$?
  [ "$rc" = 0 ] && [ -z "$out" ] || { printf '%s\n' "$out" >&2; fail "systemd-analyze verify $*: status $rc"; }
}
# The packaged unit, before any install: its command pointed at the packaged binary, and no
# manual page yet to look for.
server_deb="$(find "$BUILD_DIR/packages" -maxdepth 1 -name 'zazirod-server_*.deb' | head -n 1)"
if [ -n "$server_deb" ]; then
  dpkg-deb -x "$server_deb" "$unpacked/server"
  unit_copy="$unpacked/server/zazirod-server.service"
  sed "s|/usr/bin/zazirod-server|$unpacked/server/usr/bin/zazirod-server|" \
    "$unpacked/server/lib/systemd/system/zazirod-server.service" > "$unit_copy"
  verify_unit --man=no "$unit_copy"
  echo "zazirod-server.service: systemd-analyze verify found nothing"
fi

# The installed server started as its unit starts it; operator commands as root on its store.
check_server() {
  local unit=/lib/systemd/system/zazirod-server.service version rc pid="" log
  version="$(dpkg-query -W -f='${Version}' zazirod-server)"
  # The programs say the project's version, the package's without its build.
  [ "$(zazirod-server --version | head -n 1)" = "zazirod-server ${version%%+*}" ] ||
    fail "zazirod-server --version is not ${version%%+*}"
  zazirod-server --version | grep -Eqx 'store schema version [0-9]+' || fail "zazirod-server --version tells no schema"
  [ "$(zazirod --version)" = "zazirod ${version%%+*}" ] || fail "zazirod --version is not ${version%%+*}"

  # A bad option ends with the usage status, on which the unit does not restart.
  rc=0
  zazirod-server --no-such-option 2>/dev/null || rc=$?
  ((rc == 2)) || fail "a bad option ended with status $rc, not 2"
  grep -Eq '^RestartPreventExitStatus=(.* )?2( |$)' "$unit" || fail "the unit restarts on status 2"
  # The installed unit as systemd reads it: its binary and its manual page are in place now.
  verify_unit "$unit"

  local user exec_start workdir state
  user="$(sed -n 's/^User=//p' "$unit")"
  exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
  workdir="$(sed -n 's/^WorkingDirectory=//p' "$unit")"
  state="/var/lib/$(sed -n 's/^StateDirectory=//p' "$unit")"
  log="$(mktemp)"
  if [ -d /run/systemd/system ]; then
    systemctl restart zazirod-server
    systemctl is-active --quiet zazirod-server || fail "the service did not start"
  else
    # What systemd would do: the state directory, the user, its home, the working directory.
    install -d -o "$user" -g "$user" -m 0700 "$state"
    # shellcheck disable=SC2086 # ExecStart= is words
    (cd "$workdir" && exec setpriv --reuid="$user" --regid="$user" --init-groups \
      env HOME="$state" $exec_start) 2> "$log" &
    pid=$!
    for _ in $(seq 100); do
      grep -q 'listening on' "$log" && break
      kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "the server ended at start"; }
      sleep 0.1
    done
    grep -q 'listening on' "$log" || { cat "$log" >&2; fail "the server did not start in time"; }
    cat "$log"
  fi

  # As root, without options: the configuration file leads to the service's store.
  zazirod-server list > /dev/null || fail "zazirod-server list did not find the service's store"
  printf 'Paketci,sifre1,AB,CD,EFG,07,03,1980,IST,okey=1500\n' |
    zazirod-server --hash-ops 1 --hash-mem 8 add-member
  zazirod-server show-member Paketci | grep -q '^points okey: 1500$' || fail "the member is not in the store"
  local copy
  copy="$(mktemp -u)"
  zazirod-server backup "$copy"
  [ "$(stat -c %a "$copy")" = 600 ] || fail "the backup may be read by others"
  rm -f "$copy"
  # A list root's command makes takes the owner of its folder; one in a missing folder is refused
  # and no folder is made.
  rm -f "$state/refusal-reasons.txt"
  zazirod-server refusal-reasons > /dev/null || fail "refusal-reasons failed as root"
  [ -f "$state/refusal-reasons.txt" ] || fail "refusal-reasons wrote no list"
  rc=0
  zazirod-server --refusal-reasons /nonexistent/reasons.txt refuse Paketci --reason 1 2> "$log.err" || rc=$?
  ((rc == 4)) && grep -q 'cannot create /nonexistent/reasons.txt' "$log.err" || fail "a list in a missing folder was not refused"
  [ ! -e /nonexistent ] || fail "a folder was made for a list"
  # Root's commands left nothing the service's user could not use.
  [ -z "$(find "$state" ! -user "$user")" ] || { find "$state" ! -user "$user" -ls; fail "files in $state not owned by $user"; }
  # Elsewhere, nothing is made: the command says where it looked.
  rc=0
  zazirod-server --database /nonexistent/zazirod.sqlite list 2> "$log.err" || rc=$?
  ((rc == 4)) && grep -q 'no store at /nonexistent/zazirod.sqlite' "$log.err" || fail "a missing store was not refused"
  [ ! -e /nonexistent ] || fail "a store was made"

  if [ -n "$pid" ]; then
    kill "$pid"
    wait "$pid" || fail "the server did not stop cleanly"
    grep -q 'stopped' "$log" || fail "the server logged no stop"
    tail -n 2 "$log"
  fi
  rm -f "$log" "$log.err"
  echo "installed server: started as $user with the packaged configuration; operator commands as root found its store"

  # Purged with the default answer the store stays; with "yes" it goes.
  DEBIAN_FRONTEND=noninteractive apt-get purge -y zazirod-server > /dev/null
  [ -f "$state/zazirod.sqlite" ] || fail "purge removed the store without being asked to"
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$BUILD_DIR"/packages/zazirod-server_*.deb > /dev/null
  # The shop token and the PostgreSQL password file, where the README has the operator put them.
  sh -c 'umask 077; echo 0123456789abcdef0123 > /etc/zazirod-server/shop-token'
  install -m 0600 -o "$user" -g "$user" /dev/null /etc/zazirod-server/pgpass
  echo 'zazirod-server zazirod-server/purge-store boolean true' | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get purge -y zazirod-server > "$log" 2>&1 || { cat "$log" >&2; fail "purge failed"; }
  [ ! -e "$state" ] || fail "purge kept the store when told to remove it"
  ! grep -i 'not empty' "$log" || fail "purge left files dpkg warned about"
  [ ! -e /etc/zazirod-server ] || { ls -la /etc/zazirod-server >&2; fail "purge left /etc/zazirod-server"; }
  rm -f "$log"
  echo "purge: the store kept by default; removed with the shop token and the password file when the question is answered yes"

  # A store where builds before the configuration file kept it is moved to where the file says.
  "$BUILD_DIR/src/server/zazirod-server" --config /dev/null --database "$state/zazirod-server/zazirod.sqlite" init
  # With the operator's own lists beside it.
  echo "Sitemizin kurallarına uymuyor." > "$state/zazirod-server/refusal-reasons.txt"
  chown -R "$user:$user" "$state"
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$BUILD_DIR"/packages/zazirod-server_*.deb > /dev/null
  [ -f "$state/zazirod.sqlite" ] && [ ! -e "$state/zazirod-server" ] || fail "the old store was not moved"
  grep -qx "Sitemizin kurallarına uymuyor." "$state/refusal-reasons.txt" || fail "the old refusal reasons were not moved"
  zazirod-server list > /dev/null || fail "the moved store cannot be used"
  echo 'zazirod-server zazirod-server/purge-store boolean true' | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get purge -y zazirod-server > /dev/null
  echo "upgrade: a store of the old place moved to $state/zazirod.sqlite"
}

if [ "${DEB_INSTALL:-0}" = 1 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "${debs[@]}"
  # The installed wizard starts from its installed place and keeps running; a second copy ends
  # at once.
  export QT_QPA_PLATFORM=offscreen
  # A runtime folder of its own: another copy elsewhere on the machine (a test run) holds the usual lock.
  XDG_RUNTIME_DIR="$(mktemp -d)"
  export XDG_RUNTIME_DIR
  /usr/bin/zazirod & first=$!
  for _ in $(seq 50); do
    sleep 0.1
    kill -0 "$first" 2>/dev/null || fail "the installed wizard ended on its own"
  done
  timeout 20 /usr/bin/zazirod || fail "the second copy did not end at once"
  kill "$first"
  wait "$first" || true
  echo "installed wizard: started, kept running, a second copy ended at once"
  if dpkg-query -W zazirod-server > /dev/null 2>&1; then
    check_server
  fi
fi
