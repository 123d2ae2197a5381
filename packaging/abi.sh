#!/usr/bin/env bash
# The ABI of libdbwire.so.1 as released:
#   abi/libdbwire.so.1.abi      abidw's dump of the released library, kept in
#                               the repository and written at a release only
#   libdbwire1.symbols          every export with the version that added it,
#                               written from the export table (the build's
#                               generated/, and debian/rules at package time)
#
#   abi.sh check-abi LIBRARY      abidiff of LIBRARY against the dump: fails on
#                                 an incompatible change; exports only added
#                                 (the work between two releases) pass
#   abi.sh check-symbols SYMBOLS EXPORTS
#                                 the symbols file SYMBOLS lists exactly the
#                                 exports of the export list EXPORTS
#                                 (names.txt form: one name per line)
#   abi.sh update LIBRARY VERSION
#                                 at a release: the dump from LIBRARY, and a
#                                 debian/changelog entry for VERSION when the
#                                 newest one is older (make abi-update)
#
# check-abi exits 77 (skipped) where abidiff is missing (Debian package
# abigail-tools).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dump="$root/abi/libdbwire.so.1.abi"

fail() { echo "abi: $*" >&2; exit 1; }
symbol_names() { sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$1" | LC_ALL=C sort; }

case "${1:-}" in
  check-abi)
    library="$2"
    command -v abidiff >/dev/null 2>&1 || { echo "skipped: abidiff is not installed (Debian package abigail-tools)"; exit 77; }
    [ -f "$dump" ] || fail "no dump $dump (make abi-update writes it)"
    rc=0
    report="$(abidiff --no-default-suppression "$dump" "$library" 2>&1)" || rc=$?
    [ -z "$report" ] || printf "%s\n" "$report"
    # abidiff's status is a bit set: 1 error, 2 usage, 4 a change, 8 an
    # incompatible one. It counts a changed argument type as a mere change,
    # so only additions pass: nothing removed or changed in any summary.
    if (( rc & 3 )); then fail "abidiff could not compare (status $rc)"; fi
    if (( rc & 8 )) || grep -qE '(^|[^0-9])[1-9][0-9]* (Removed|Changed)|SONAME changed' <<<"$report"; then
      fail "the ABI changed against abi/libdbwire.so.1.abi (above): an export removed or its types changed, which needs a new soname"
    fi
    if (( rc & 4 )); then
      echo "abi: compatible: exports added since the release (above); the dump moves at the next release (make abi-update)"
    else
      echo "abi: the library's ABI is the released one"
    fi
    ;;
  check-symbols)
    symbols="$2"
    names="$(LC_ALL=C sort "$3")"
    missing="$(LC_ALL=C comm -23 <(printf '%s\n' "$names") <(symbol_names "$symbols"))"
    extra="$(LC_ALL=C comm -13 <(printf '%s\n' "$names") <(symbol_names "$symbols"))"
    [ -z "$missing" ] || fail "exports missing from $symbols: $(echo $missing)"
    [ -z "$extra" ] || fail "$symbols lists what is not exported: $(echo $extra)"
    head -n 1 "$symbols" | grep -qx 'libdbwire.so.1 libdbwire1 #MINVER#' || fail "$symbols: first line is not the soname's"
    echo "abi: $symbols lists the $(printf '%s\n' "$names" | grep -c .) exports"
    ;;
  update)
    library="$2" version="$3"
    command -v abidw >/dev/null 2>&1 || fail "abidw is not installed (Debian package abigail-tools)"
    # Every type reachable from the exports: the fixed-width integer types
    # come from the system's headers, which a --headers-dir filter would
    # treat as private and so not compare.
    abidw --no-corpus-path --no-comp-dir-path --short-locs --out-file "$dump.new" "$library"
    mv "$dump.new" "$dump"
    newest="$(sed -n '1s/^[^ ]* (\([^-)]*\).*/\1/p' "$root/debian/changelog")"
    if [ "$newest" != "$version" ]; then
      maintainer="$(sed -n 's/^Maintainer: //p' "$root/debian/control")"
      { printf 'dbwire (%s-1) unstable; urgency=medium\n\n  * Release %s (CHANGELOG.md lists what it holds).\n\n -- %s  %s\n\n' \
          "$version" "$version" "$maintainer" "$(LC_ALL=C date -R)"
        cat "$root/debian/changelog"; } > "$root/debian/changelog.new"
      mv "$root/debian/changelog.new" "$root/debian/changelog"
      echo "abi: debian/changelog: entry $version-1 added"
    fi
    echo "abi: abi/libdbwire.so.1.abi written from $library"
    ;;
  *) sed -n '2,23p' "$0" >&2; exit 2 ;;
esac
