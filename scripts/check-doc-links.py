#!/usr/bin/env python3
"""Checks the links between the project's Markdown pages.

Usage: check-doc-links.py [SOURCE_DIR]

Every relative link in README.md, docs/*.md and bench/README.md must point at
a file or folder that exists, and a link with a #fragment at a heading of
the Markdown page it names (its own page when the link is only a fragment).
Anchors are made from headings as the project's Git host makes them, so a
link that passes here works in the browser too. Links to other sites
(http:, https:, mailto:) are not followed: the check must pass offline.
Exits 1, naming each broken link with its file and line, when any is broken.
"""
import os
import re
import sys

PAGES = ["README.md", "docs/*.md", "bench/README.md"]

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# An inline link or image: [text](target) or [text](target "title").
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


def prose_lines(text):
    """(line number, line) of the lines outside fenced and indented code."""
    fenced = indented = in_list = False
    previous_blank = True
    for number, line in enumerate(text.split("\n"), 1):
        blank = not line.strip()
        if FENCE.match(line):
            fenced = not fenced
        elif fenced:
            pass
        elif indented and (blank or line.startswith("    ")):
            pass
        elif line.startswith("    ") and previous_blank and not in_list:
            # Four spaces after a blank line start a code block, unless they
            # go on with a list item.
            indented = True
        else:
            indented = False
            if re.match(r"^\s*([-*+]|\d+\.)\s", line):
                in_list = True
            elif not blank and not line.startswith(" "):
                in_list = False
            if not blank:
                yield number, line
        previous_blank = blank


def anchor(heading):
    """The anchor of a heading: its text as shown, lower case, without
    punctuation, blanks turned into hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    text = text.replace("*", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(path, cache={}):
    if path not in cache:
        anchors, count = set(), {}
        with open(path, encoding="utf-8") as f:
            for _, line in prose_lines(f.read()):
                m = HEADING.match(line)
                if not m:
                    continue
                # A repeated heading gets -1, -2, ... after its anchor.
                base = anchor(m.group(2))
                n = count.get(base, 0)
                anchors.add(base if n == 0 else f"{base}-{n}")
                count[base] = n + 1
        cache[path] = anchors
    return cache[path]


def links_of(text):
    for number, line in prose_lines(text):
        # Code spans show link syntax; they hold no link.
        for m in LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, m.group(1)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    pages = []
    for pattern in PAGES:
        folder, _, name = pattern.rpartition("/")
        where = os.path.join(root, folder)
        if name == "*.md":
            pages += sorted(os.path.join(where, f) for f in os.listdir(where) if f.endswith(".md"))
        else:
            pages.append(os.path.join(where, name))
    broken = []
    checked = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for number, target in links_of(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # another site
            checked += 1
            path, _, fragment = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            shown = f"{os.path.relpath(page, root)}:{number}: {target}"
            if not path and not fragment:
                broken.append(f"{shown}: empty link")
            elif not os.path.exists(where):
                broken.append(f"{shown}: no such file")
            elif fragment:
                if not where.endswith(".md") or os.path.isdir(where):
                    broken.append(f"{shown}: an anchor into a file that is not a Markdown page")
                elif fragment not in anchors_of(where):
                    broken.append(f"{shown}: no heading with that anchor in "
                                  f"{os.path.relpath(where, root)}")
    for b in broken:
        print(b)
    if broken:
        print(f"{len(broken)} of {checked} links broken")
        return 1
    print(f"{checked} links in {len(pages)} pages: all resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main())
