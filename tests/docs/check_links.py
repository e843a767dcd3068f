#!/usr/bin/env python3
"""Checks the links of the README and doc/*.md, and the README's first screen.

  tests/docs/check_links.py SOURCE_DIR

Every relative link must name a file or directory that exists, and an anchor
(#...) a heading of the Markdown file it points into, as the forge makes
anchors: lower case, blanks to hyphens, punctuation dropped, a repeated one
given -1, -2, ... Links to other sites are not followed. The README's first 24
lines must hold the title, what the tool is, and the whole first build command.
Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\n\s*\n).)*?\1", re.S)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose(text):
    """The text outside code blocks and code spans, each of those blanked but
    for its newlines, so that offsets still give the line."""
    lines = text.split("\n")
    fenced = False
    code = False
    for i, line in enumerate(lines):
        if FENCE.match(line):
            fenced = not fenced
            lines[i] = ""
            continue
        code = not fenced and line.startswith("    ") and (code or i == 0 or not lines[i - 1].strip())
        if fenced or code:
            lines[i] = ""
    blanked = "\n".join(lines)
    return CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), blanked)


def links(text):
    """Each link's target and line."""
    text = prose(text)
    for m in LINK.finditer(text):
        yield m.group(1), text.count("\n", 0, m.start()) + 1


def slug(heading):
    """The anchor the forge gives a heading's text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def heading_lines(text):
    """The lines outside fenced blocks, code spans kept: a heading's text."""
    fenced = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield line


def anchors(text):
    seen = {}
    result = set()
    for line in heading_lines(text):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


def link_faults(name, text, read):
    """The faults of the links in `text`, the document at path `name`; `read`
    gives a file's text, or None where there is no such file or directory."""
    faults = []
    here = os.path.dirname(name)
    for target, number in links(text):
        if not target or SCHEME.match(target):
            continue
        path, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(here, path)) if path else name
        content = read(where)
        if content is None:
            faults.append(f"{name}:{number}: no such file: {target}")
        elif anchor and not where.endswith(".md"):
            faults.append(f"{name}:{number}: an anchor into a file without headings: {target}")
        elif anchor and anchor not in anchors(content):
            faults.append(f"{name}:{number}: no such heading: {target}")
    return faults


def first_screen_faults(readme):
    lines = readme.split("\n")
    screen = lines[:24]
    faults = []
    if not screen or not screen[0].startswith("# "):
        faults.append("README.md:1: the first screen doesn't begin with the title")
    intro = [line for line in screen[1:] if line.strip()]
    intro = intro[:next((i for i, line in enumerate(intro) if line.startswith("#")), len(intro))]
    if not intro:
        faults.append("README.md: the first screen doesn't say what the tool is")
    # The first block of commands that builds, whole, within the screen.
    start = next((i for i, line in enumerate(lines) if line.startswith("    cmake ")), None)
    if start is None:
        return faults + ["README.md: no build command"]
    end = start
    while end + 1 < len(lines) and lines[end + 1].startswith("    "):
        end += 1
    block = "\n".join(lines[start:end + 1])
    if end >= 24:
        faults.append(f"README.md:{end + 1}: the first build command ends beyond the first screen")
    if "-DBUILD_TESTING=OFF" not in block or "build/didurivu examples/didurivu.dat" not in block:
        faults.append(f"README.md:{start + 1}: the first build command isn't the tool's alone "
                      "with the bundled example")
    return faults


def self_test():
    """The checker finds what it is for, on documents of its own."""
    files = {
        "doc/a.md": "# Top\n\n## What a `.NEW` is, and why!\n\n## Top\n",
        "doc/b.txt": "plain",
    }
    read = files.get
    good = ("[a](a.md#top) [b](a.md#top-1) [c](a.md#what-a-new-is-and-why) [d](b.txt) "
            "[e](https://example.invalid/x#y) [f](#top)")
    bad = ("[a](a.md#nowhere) [b](c.md) [c](b.txt#x) `[d](code.md)`\n```\n[e](fenced.md)\n```\n"
           "a [link across\ntwo lines](a.md#gone)\n\n    [f](indented.md)\n")
    assert link_faults("doc/a.md", "# Top\n\n## Top\n" + good, read) == [], "good links flagged"
    found = link_faults("doc/a.md", bad, read)
    assert len(found) == 4 and all(":1:" in f for f in found[:3]) and ":5:" in found[3], found
    assert slug("Who may run it where") == "who-may-run-it-where"
    assert slug("What can leave a `.NEW` behind") == "what-can-leave-a-new-behind"
    command = "    cmake -S . -B build -DBUILD_TESTING=OFF && build/didurivu examples/didurivu.dat list"
    assert first_screen_faults("# t\n\nWhat it is.\n\n" + command + "\n") == []
    assert len(first_screen_faults("# t\n\n## Quick start\n" + "\n" * 30 + command + "\n")) == 2


def main():
    root = sys.argv[1]
    self_test()

    def read(relative):
        full = os.path.join(root, relative)
        if os.path.isdir(full):
            return ""
        try:
            with open(full, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    documents = ["README.md"] + sorted(
        os.path.join("doc", n) for n in os.listdir(os.path.join(root, "doc")) if n.endswith(".md"))
    faults = []
    count = 0
    for name in documents:
        text = read(name)
        count += len(list(links(text)))
        faults += link_faults(name, text, read)
    faults += first_screen_faults(read("README.md"))
    for fault in faults:
        print(fault)
    print(f"{len(documents)} documents, {count} links, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
