#!/usr/bin/env python3
"""Checks the built API reference (docs/run-doxygen.sh runs it):

* every export of the export table (protocol/exports.json, as the build's
  list BUILD/generated/exports.txt has it) has an entry of its own in the XML
  output: a description, an @param for each of its parameters (with a
  direction word: in, out, in/out or ignored), an @return, and the "Frame"
  paragraph that docs/reference-filter.py adds;
* every local link of the HTML output (and of the Markdown pages it is built
  from) points at a file that exists, and at an anchor that exists in it.

    check-reference.py BUILD DOCS_OUT
"""
import html.parser
import os
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET


def exports(build):
    with open(os.path.join(build, "generated", "exports.txt"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def text_of(node):
    return "".join(node.itertext()).strip() if node is not None else ""


def check_entries(build, out):
    problems = []
    members = {}
    xml_dir = os.path.join(out, "xml")
    for file in os.listdir(xml_dir):
        if not file.endswith(".xml"):
            continue
        tree = ET.parse(os.path.join(xml_dir, file))
        for m in tree.iter("memberdef"):
            if m.get("kind") == "function":
                members.setdefault(m.findtext("name"), m)
    for name in exports(build):
        m = members.get(name)
        if m is None:
            problems.append(f"{name}: not in the reference")
            continue
        detail = m.find("detaileddescription")
        brief = text_of(m.find("briefdescription"))
        if not brief and not text_of(detail):
            problems.append(f"{name}: no text of its own")
            continue
        params = [p.findtext("declname") for p in m.findall("param") if p.findtext("declname")]
        documented = {}
        for item in detail.iter("parameteritem"):
            for pname in item.iter("parametername"):
                documented[pname.text] = text_of(item.find("parameterdescription"))
        for p in params:
            if p not in documented:
                problems.append(f"{name}: parameter {p} has no @param")
            elif not re.match(r"(in|out|in/out|ignored)\b", documented[p]):
                problems.append(f"{name}: @param {p} does not say in, out, in/out or ignored")
        kinds = {s.get("kind") for s in detail.iter("simplesect")}
        if "return" not in kinds:
            problems.append(f"{name}: no @return")
        titles = {text_of(t) for t in detail.iter("title")}
        if "Frame" not in titles:
            problems.append(f"{name}: no Frame paragraph (the filter found no facts for it)")
    return problems


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs, self.anchors = [], set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "a" and a.get("href"):
            self.hrefs.append(a["href"])
        for key in ("id", "name"):
            if a.get(key):
                self.anchors.add(a[key])


def check_links(out):
    problems = []
    html_dir = os.path.join(out, "html")
    parsed = {}

    def parse(path):
        if path not in parsed:
            p = Links()
            with open(path, encoding="utf-8", errors="replace") as f:
                p.feed(f.read())
            parsed[path] = p
        return parsed[path]

    for file in sorted(os.listdir(html_dir)):
        if not file.endswith(".html"):
            continue
        page = os.path.join(html_dir, file)
        for href in parse(page).hrefs:
            url = urllib.parse.urlparse(href)
            if url.scheme or href.startswith("javascript:"):
                continue
            target = os.path.normpath(os.path.join(html_dir, urllib.parse.unquote(url.path))) if url.path else page
            if not os.path.exists(target):
                problems.append(f"{file}: broken link {href}")
            elif url.fragment and target.endswith(".html") and url.fragment not in parse(target).anchors:
                problems.append(f"{file}: link {href} names an anchor that {os.path.basename(target)} lacks")
    return problems


def main():
    build, out = sys.argv[1], sys.argv[2]
    problems = check_entries(build, out) + check_links(out)
    for p in problems:
        print("reference:", p, file=sys.stderr)
    if problems:
        print(f"reference: {len(problems)} problem(s) (above)", file=sys.stderr)
        return 1
    print(f"reference: {len(exports(build))} exports, each with its own entry; no broken local link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
