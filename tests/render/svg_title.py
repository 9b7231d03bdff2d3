#!/usr/bin/env python3
"""Checks a timeline.svg with a real XML parser (expat, through
xml.etree) and its title against the name it was made from.

    svg_title.py SVG NAME_FILE

NAME_FILE holds the name's bytes as the patch gave them. The title must be
the name read as UTF-8, each ill-formed part replaced by U+FFFD as Python
does (the maximal subparts of Unicode's recommended practice), each code
point XML 1.0 cannot hold replaced too, and, where the whole would run past
the title's 1156 pixels at 20 px (a character 0.6 of that wide, one from
U+2E80 on a whole 20), the longest start that fits with an ellipsis after
it. Exits 1 with what differs.
"""
import sys
import xml.etree.ElementTree as ElementTree

WIDTH = 1156
SIZE = 20


def xml_char(c):
    n = ord(c)
    return n in (0x9, 0xA, 0xD) or (0x20 <= n <= 0xD7FF) or (0xE000 <= n <= 0xFFFD) or n >= 0x10000


def width(c):
    return SIZE * (1.0 if ord(c) >= 0x2E80 else 0.6)


def expected_title(raw):
    text = "".join(c if xml_char(c) else "\ufffd" for c in raw.decode("utf-8", errors="replace"))
    if sum(width(c) for c in text) <= WIDTH:
        return text
    kept, used = "", width("\u2026")
    for c in text:
        if used + width(c) > WIDTH:
            break
        kept, used = kept + c, used + width(c)
    return kept + "\u2026"


def main(svg, name_file):
    try:
        root = ElementTree.parse(svg).getroot()
    except ElementTree.ParseError as e:
        print("not well-formed XML: %s" % e)
        return 1
    texts = root.findall("{http://www.w3.org/2000/svg}text")
    if not texts:
        print("no title")
        return 1
    got = "".join(texts[0].itertext())
    want = expected_title(open(name_file, "rb").read())
    if got != want:
        print("title %r, expected %r" % (got, want))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
