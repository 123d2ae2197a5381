#!/usr/bin/env python3
"""Doxygen input filter for include/dbwire.h.

Each export's comment in the header says, in words, what the caller passes
and gets back. The facts that live in the two tables of protocol/ are added
here when the reference is built, so that they have one source each: the
build writes them from its model of the tables
(cmake/GenerateReferenceFacts.cmake) into BUILD/generated/reference_facts.txt,
and this filter puts each export's lines at the end of its comment:

* "On the wire": the messages the export sends (protocol/protocol.json);
* "Frame": whether the export takes the call mutex and which handler check
  it makes (protocol/exports.json).

For include/dbwire.hpp it writes the generated throwing forms
(BUILD/include/dbwire_throwing.hpp) in place of each of its inclusions, so
that the reference shows them where the header's readers meet them.

    reference-filter.py FILE          (as Doxygen calls it; DBWIRE_BUILD names the build)
    reference-filter.py --facts       (prints the facts per export, for tests)
"""
import os
import re
import sys

EXPORT_RE = re.compile(r"^DBWIRE_API\s+int32_t\s+DBWIRE_CALL\s+(\w+)\s*\(")


def build_dir():
    build = os.environ.get("DBWIRE_BUILD")
    if not build:
        sys.exit("reference-filter.py: DBWIRE_BUILD must name a configured build")
    return build


def inline_throwing_forms(path):
    with open(os.path.join(build_dir(), "include", "dbwire_throwing.hpp"), encoding="utf-8") as f:
        generated = f.read().split("\n")
    sections, current = {}, None
    for line in generated:
        m = re.match(r"#(?:el)?if defined\((DBWIRE_THROWING_IN_\w+)\)", line)
        if m:
            current = m.group(1)
            sections[current] = []
        elif line.startswith("#else"):
            current = None
        elif current:
            sections[current].append(line)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    pattern = re.compile(r'#define (DBWIRE_THROWING_IN_\w+)\n#include "dbwire_throwing.hpp"\n#undef \1\n')
    sys.stdout.write(pattern.sub(lambda m: "\n".join(sections[m.group(1)]) + "\n", text))


def load_facts():
    build = build_dir()
    facts, name = {}, None
    with open(os.path.join(build, "generated", "reference_facts.txt"), encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("= "):
                name = line[2:]
                facts[name] = []
            elif line and name:
                facts[name].append(line)
    return facts


def filter_header(path):
    facts = load_facts()
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = list(lines)
    # Insert from the bottom up so that earlier indices stay valid.
    for i in range(len(lines) - 1, -1, -1):
        m = EXPORT_RE.match(lines[i])
        if not m or i == 0 or not lines[i - 1].rstrip().endswith("*/"):
            continue
        added = [" * " + line for line in facts.get(m.group(1), [])]
        if not added:
            continue
        close = lines[i - 1].rstrip()
        body = close[: -2].rstrip()
        # The added lines shift the lines below them, so a Doxygen warning
        # names a line of the filtered text: run the filter by hand to see it.
        out[i - 1] = (body + "\n" if body.strip() not in ("", "*") else "") + "\n".join(added) + " */"
    sys.stdout.write("\n".join(out))


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--facts":
        for name, lines in sorted(load_facts().items()):
            print(name, "|", " ".join(lines))
        return
    if sys.argv[1].endswith(".hpp"):
        inline_throwing_forms(sys.argv[1])
    else:
        filter_header(sys.argv[1])


if __name__ == "__main__":
    main()
