#!/usr/bin/env bash
# The Linux wheel as a user gets it: made from this build (packaging/
# make-wheel.sh, its install of the runtime component: no RUNPATH), its tag
# the manylinux level that packaging/wheel.py reads from the library,
# installed with pip from the file alone (--no-index) into a fresh venv of
# Debian's python3, and used from there with nothing else: no DBWIRE_LIBRARY,
# no PYTHONPATH, no source tree, no library on the loader's path. It runs the
# quickstart and an asyncio session against the test server, and the
# package says that it loaded its own copy and carries the product version
# in its dist-info.
#
#   wheel.sh BUILD
#
# Exit 77 (skipped) where python3's venv or its pip is missing
# (tools/install-deps test installs python3-venv and python3-pip).
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
consumer_source="$here"
work="$(mktemp -d)"
trap 'server_stop; rm -rf "$work"' EXIT
# shellcheck source=lib.sh
. "$here/lib.sh"
fail() { echo "wheel: $*" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: $python is missing"; exit 77; }
if ! "$python" -m venv "$work/probe" >/dev/null 2>&1 || [ ! -x "$work/probe/bin/pip" ]; then
  echo "skipped: $python -m venv cannot make a venv with pip (Debian packages python3-venv, python3-pip)"
  exit 77
fi
rm -rf "$work/probe"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$build/CMakeCache.txt")"
WHEEL_LINUX_BUILD="$build" WHEEL_PLATFORMS=linux "$root/packaging/make-wheel.sh" "$work/wheels" >"$work/make.log" 2>&1 ||
  { cat "$work/make.log" >&2; fail "make-wheel.sh failed"; }
wheel="$(ls "$work"/wheels/*.whl)"
echo "wheel: $(basename "$wheel")"
tag="$("$python" "$root/packaging/wheel.py" --platform linux --tag-only --library "$build/libdbwire.so.1")"
[ "$(basename "$wheel")" = "dbwire-$version-py3-none-$tag.whl" ] || fail "the wheel is not dbwire-$version-py3-none-$tag.whl"
[[ "$tag" =~ ^manylinux_2_[0-9]+_x86_64$ ]] || fail "the tag $tag is no manylinux tag"
glibc="$(readelf -VW "$build/libdbwire.so.1" | grep -o 'GLIBC_2\.[0-9]*' | sed 's/GLIBC_2\.//' | sort -n | tail -n 1)"
level="${tag#manylinux_2_}"
level="${level%_x86_64}"
[ "$level" -ge "$glibc" ] || fail "the tag $tag is below the GLIBC_2.$glibc the library needs"

# A venv with nothing but the wheel, and a process that sees nothing of
# this tree or this build.
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install --no-index --no-cache-dir --disable-pip-version-check -q "$wheel" ||
  fail "pip could not install the wheel"
clean_env=(env -i "PATH=/usr/bin:/bin" "HOME=$work" "LANG=C.UTF-8")
site="$("${clean_env[@]}" "$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')"
[ -f "$site/dbwire/libdbwire.so.1" ] || fail "the wheel put no library into $site/dbwire"
[ -f "$site/dbwire/exports.json" ] || fail "the wheel put no export table into $site/dbwire"
server_start "$build/testserver/dbwire-testserver" --demo
cd "$work"
"${clean_env[@]}" "$work/venv/bin/python" - "$site" "$version" <<'PY' || fail "the package in the venv is not what it should be"
import importlib.metadata, os, sys
import dbwire
site, version = sys.argv[1], sys.argv[2]
assert dbwire.__file__.startswith(site), dbwire.__file__
assert dbwire.__version__ == version, dbwire.__version__
assert importlib.metadata.version("dbwire") == version, importlib.metadata.version("dbwire")
assert os.path.samefile(dbwire.library_path(), os.path.join(site, "dbwire", "libdbwire.so.1")), dbwire.library_path()
print("wheel: the venv's dbwire", version, "loads", dbwire.library_path())
PY
"${clean_env[@]}" "$work/venv/bin/python" "$root/examples/quickstart.py" "$server_address" >"$work/quickstart.log" 2>&1 ||
  { cat "$work/quickstart.log" >&2; fail "quickstart.py failed in the venv"; }
echo "wheel: quickstart.py ran in the venv"
"${clean_env[@]}" "$work/venv/bin/python" - "$server_address" <<'PY' >"$work/aio.log" 2>&1 || { cat "$work/aio.log" >&2; fail "the asyncio session failed in the venv"; }
import asyncio, sys
import dbwire

async def main(address: str) -> None:
    async with dbwire.aio.connect("dbwire://demo-user@%s/?text1=demo" % address, password="secret") as conn:
        await conn.open_db(3, "ARTICLE")
        await conn.open_db(dbwire.BLOB_DATABASE)
        blob = await conn.new_blob(b"asyncio")
        assert await conn.find_blob(blob) == b"asyncio"
        counts = await asyncio.gather(*[conn.count(3) for _ in range(4)])
        assert len(set(counts)) == 1
    print("asyncio session:", counts[0], "records")

asyncio.run(main(sys.argv[1]))
PY
cat "$work/aio.log"
echo "wheel: the venv ran the quickstart and an asyncio session with the wheel alone"
