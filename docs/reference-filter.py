#!/usr/bin/env python3
"""Doxygen input filter for include/dbwire.h.

Each export's comment in the header says, in words, what the caller passes
and gets back. The facts that live elsewhere are added here when the
reference is built, so that they have one source each:

* "On the wire": the messages the export sends, from the decoding table
  (trace/protocol.json): opcode, the header fields filled from arguments,
  the payload items, and what the reply carries;
* "Frame": whether the export takes the call mutex and which handler check
  it makes, read from the export's definition in src/api.

    reference-filter.py FILE          (as Doxygen calls it)
    reference-filter.py --facts       (prints the facts per export, for tests)
"""
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPORT_RE = re.compile(r"^DBWIRE_API\s+int32_t\s+DBWIRE_CALL\s+(\w+)\s*\(")
FRAMES = {
    "LockedFull": "locked (takes the call mutex: ErrBusy after 5000 ms), full handler check (ErrBadHandle "
                  "for a number that is not a created handler)",
    "LockedInUse": "locked (takes the call mutex: ErrBusy after 5000 ms), in-use handler check (ErrBadHandle "
                   "for a number that is not a created handler)",
    "LockedOnly": "locked (takes the call mutex: ErrBusy after 5000 ms), no handler check",
    "UnlockedFull": "not locked (must not run at the same time as another call of the process), full handler "
                    "check (ErrBadHandle)",
    "UnlockedInUse": "not locked (must not run at the same time as another call of the process), in-use "
                     "handler check (ErrBadHandle)",
    "Direct": "not locked, no handler check of its own",
    "DirectOn": "not locked, no handler check of its own",
}
FRAME_RE = re.compile(r"\b(" + "|".join(FRAMES) + r")\s*\(")


def load_messages():
    with open(os.path.join(ROOT, "trace", "protocol.json"), encoding="utf-8") as f:
        table = json.load(f)
    by_export = {}
    for message in table["messages"]:
        for name in message["exports"]:
            by_export.setdefault(name, []).append(message)
    return by_export, set(table.get("silentExports", []))


def export_frames():
    """Export name -> frame function (or "->Target" for an export that calls
    another export), from the definitions in src/api.

    An export is defined directly (DBWIRE_EXPORT ... Name(...) { ... }) or
    through a macro of its file, invoked with the export's name first (and,
    for a forwarding macro, the called export second)."""
    frames = {}
    api = os.path.join(ROOT, "src", "api")
    for file in sorted(os.listdir(api)):
        if not file.startswith("exports_") or not file.endswith(".cpp"):
            continue
        with open(os.path.join(api, file), encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"#define\s+(\w+)\(([\w\s,]+)\)((?:.*\\\n)*.*)", text):
            macro, params, body = m.group(1), [p.strip() for p in m.group(2).split(",")], m.group(3)
            frame = FRAME_RE.search(body)
            for inv in re.finditer(r"^" + macro + r"\(([\w\s,]+)\)", text, re.M):
                args = [a.strip() for a in inv.group(1).split(",")]
                if len(params) >= 2 and re.search(r"\b" + params[1] + r"\s*\(", body):
                    frames[args[0]] = "->" + args[1]
                elif frame:
                    frames[args[0]] = frame.group(1)
        for m in re.finditer(r"DBWIRE_EXPORT\s+int32_t\s+DBWIRE_CALL\s+(\w+)\s*\(", text):
            if m.group(1) in ("Name",):
                continue
            body = text[m.end():]
            brace = body.find("{")
            end = body.find("\n}", brace)
            inner = body[brace:end] if end > brace else body[brace:body.find("}", brace) + 1]
            frames[m.group(1)] = frame_or_forward(inner)
    return {name: frame for name, frame in frames.items() if frame}


def header_exports():
    with open(os.path.join(ROOT, "include", "dbwire.h"), encoding="utf-8") as f:
        return {m.group(1) for m in map(EXPORT_RE.match, f) if m}


def frame_or_forward(body):
    frame = FRAME_RE.search(body)
    # Another name of an export, in a frame of its own only for the trace.
    forward = re.search(r'\bForwarding\(\s*\w+\s*,\s*"(\w+)"', body)
    if forward:
        return "->" + forward.group(1)
    # A body that only hands its arguments on to another export runs in that
    # export's frame.
    for called in re.findall(r"return\s+(\w+)\(", body):
        if called in header_exports():
            return "->" + called
    return frame.group(1) if frame else None


def frame_text(name, frames, seen=()):
    frame = frames.get(name)
    if frame is None:
        return None
    if frame.startswith("->"):
        target = frame[2:]
        if target in seen:
            return None
        inner = frame_text(target, frames, seen + (name,))
        if inner is None:
            return "not locked itself, no handler check of its own"
        return f"no frame of its own: it calls {target}, whose frame applies ({inner})"
    return FRAMES[frame]


def describe_side(side, request):
    parts = []
    args = side.get("args", {})
    if args:
        arrow = "&larr;" if request else "&rarr;"
        parts.append(", ".join(f"<tt>{field}</tt> {arrow} <tt>{arg}</tt>" for field, arg in args.items()))
    payload = side.get("payload", [])
    if payload:
        items = []
        for item in payload:
            kind = item["type"]
            if kind == "layout":
                kind = item["layout"] + (" (repeated)" if item.get("repeat") else "")
            elif "width" in item:
                kind = f"{kind}[{item['width']}]"
            label = item.get("name", "(skipped)")
            items.append(f"<tt>{label}</tt> ({kind}{', secret' if item.get('secret') else ''})")
        parts.append("payload " + ", ".join(items))
    return "; ".join(parts) if parts else "header only"


def facts(name, messages, silent, frames):
    lines = []
    sent = messages.get(name, [])
    if sent:
        lines.append("@par On the wire (each message it may send, by opcode)")
        for m in sent:
            lines.append(f"- <b>{m['name']}</b> (opcode {m['opcode']}): request {describe_side(m.get('request', {}), True)}; "
                         f"reply {describe_side(m.get('reply', {}), False)}.")
    elif name in silent:
        lines.append("@par On the wire")
        lines.append("Nothing: this export sends no request.")
    frame = frame_text(name, frames)
    if frame:
        lines.append("@par Frame")
        lines.append(frame[0].upper() + frame[1:] + ".")
    return lines


def filter_header(path):
    messages, silent = load_messages()
    frames = export_frames()
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out = list(lines)
    # Insert from the bottom up so that earlier indices stay valid.
    for i in range(len(lines) - 1, -1, -1):
        m = EXPORT_RE.match(lines[i])
        if not m or i == 0 or not lines[i - 1].rstrip().endswith("*/"):
            continue
        added = [" * " + line for line in facts(m.group(1), messages, silent, frames)]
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
        messages, silent = load_messages()
        frames = export_frames()
        names = sorted(set(frames) | set(messages) | silent)
        for name in names:
            print(name, "|", frame_text(name, frames), "|", ",".join(str(m["opcode"]) for m in messages.get(name, [])))
        return
    filter_header(sys.argv[1])


if __name__ == "__main__":
    main()
