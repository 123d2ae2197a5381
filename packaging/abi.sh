#!/usr/bin/env bash
# The ABI of libdbwire.so.1 as released, kept in the repository:
#   abi/libdbwire.so.1.abi      abidw's dump of the released library
#   debian/libdbwire1.symbols   every export with the version that added it
#
#   abi.sh check-abi LIBRARY      abidiff of LIBRARY against the dump: fails on
#                                 an incompatible change; a compatible one
#                                 (an added export) passes with a reminder
#   abi.sh check-symbols EXPORTS  the symbols file lists exactly the exports
#                                 of the export list EXPORTS (names.txt form:
#                                 one name per line)
#   abi.sh update LIBRARY VERSION EXPORTS
#                                 after a deliberate change: the dump from
#                                 LIBRARY, each new export into the symbols
#                                 file with VERSION (major.minor.patch), and a
#                                 debian/changelog entry for VERSION when the
#                                 newest one is older (make abi-update)
#
# check-abi exits 77 (skipped) where abidiff is missing (Debian package
# abigail-tools).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dump="$root/abi/libdbwire.so.1.abi"
symbols="$root/debian/libdbwire1.symbols"

fail() { echo "abi: $*" >&2; exit 1; }
symbol_names() { sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$symbols" | LC_ALL=C sort; }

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
      echo "abi: compatible change (above): once it is meant, record it with 'make abi-update' (the dump and debian/libdbwire1.symbols)"
    else
      echo "abi: the library's ABI is the released one"
    fi
    ;;
  check-symbols)
    names="$(LC_ALL=C sort "$2")"
    missing="$(LC_ALL=C comm -23 <(printf '%s\n' "$names") <(symbol_names))"
    extra="$(LC_ALL=C comm -13 <(printf '%s\n' "$names") <(symbol_names))"
    [ -z "$missing" ] || fail "exports missing from debian/libdbwire1.symbols (make abi-update adds them): $(echo $missing)"
    [ -z "$extra" ] || fail "debian/libdbwire1.symbols lists what is no longer exported (an ABI break): $(echo $extra)"
    head -n 1 "$symbols" | grep -qx 'libdbwire.so.1 libdbwire1 #MINVER#' || fail "debian/libdbwire1.symbols: first line is not the soname's"
    echo "abi: debian/libdbwire1.symbols lists the $(printf '%s\n' "$names" | grep -c .) exports"
    ;;
  update)
    library="$2" version="$3" exports="$4"
    command -v abidw >/dev/null 2>&1 || fail "abidw is not installed (Debian package abigail-tools)"
    extra="$(LC_ALL=C comm -13 <(LC_ALL=C sort "$exports") <(symbol_names))"
    [ -z "$extra" ] || fail "exports gone since the symbols file: $(echo $extra); removing an export needs a new soname, not an update"
    # Every type reachable from the exports: the fixed-width integer types
    # come from the system's headers, which a --headers-dir filter would
    # treat as private and so not compare.
    abidw --no-corpus-path --no-comp-dir-path --short-locs --out-file "$dump.new" "$library"
    mv "$dump.new" "$dump"
    { grep -v '^ ' "$symbols"
      { sed -n 's/^ \(.*\)$/\1/p' "$symbols"
        while read -r name; do
          grep -q "^ $name@Base " "$symbols" || echo "$name@Base $version"
        done < "$exports"
      } | LC_ALL=C sort | sed 's/^/ /'
    } > "$symbols.new"
    mv "$symbols.new" "$symbols"
    newest="$(sed -n '1s/^[^ ]* (\([^-)]*\).*/\1/p' "$root/debian/changelog")"
    if [ "$newest" != "$version" ]; then
      maintainer="$(sed -n 's/^Maintainer: //p' "$root/debian/control")"
      { printf 'dbwire (%s-1) unstable; urgency=medium\n\n  * Release %s (CHANGELOG.md lists what it holds).\n\n -- %s  %s\n\n' \
          "$version" "$version" "$maintainer" "$(LC_ALL=C date -R)"
        cat "$root/debian/changelog"; } > "$root/debian/changelog.new"
      mv "$root/debian/changelog.new" "$root/debian/changelog"
      echo "abi: debian/changelog: entry $version-1 added"
    fi
    echo "abi: abi/libdbwire.so.1.abi written from $library; debian/libdbwire1.symbols: $(grep -c '@Base' "$symbols") exports"
    ;;
  *) sed -n '2,22p' "$0" >&2; exit 2 ;;
esac
