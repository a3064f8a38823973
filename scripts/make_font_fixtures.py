#!/usr/bin/env python3
"""Writes the tiny TrueType fixtures of the font engine tests into
tests/fontengine/fixtures/ (or the folder given): fonts built table by
table, each showing one property of a face that the registry or the glyph
lookup must handle.

  square.ttf       a square glyph for 'A' and U+AC00; preferred and plain family names
  collection.ttc   three faces "Coll One", "Coll Two", "Coll Three"
  cmap310.ttf      only a Microsoft UCS-4 character map
  cmapmac.ttf      only a Macintosh Roman character map
  korean.ttf       family name only in a Korean Microsoft entry
  korean_en.ttf    family name in a Korean and an English Microsoft entry
  upem0.ttf        units per EM of 0
  gray2.ttf        the square plus an embedded 2-bit gray strike at 8 pixels
  hairline.ttf     'A' is a contour of no width: it renders to rows without columns
  names.ttc        one face per way of choosing and converting a family name
                   (NAME_FACES below, in order)
"""
import os
import struct
import sys

UPEM = 1000


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def square_glyph(x0, y0, x1, y1):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    data = struct.pack(">hhhhh", 1, x0, y0, x1, y1) + struct.pack(">HH", 3, 0)
    data += bytes([0x01] * 4)
    px = py = 0
    xs = ys = b""
    for x, y in pts:
        xs += struct.pack(">h", x - px)
        ys += struct.pack(">h", y - py)
        px, py = x, y
    return data + xs + ys


def cmap_format4(mapping):
    codes = sorted(c for c in mapping if c <= 0xFFFF)
    segs = [(c, c, (mapping[c] - c) & 0xFFFF) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    body = struct.pack(">HHHH", n * 2, 2 * (1 << (n.bit_length() - 1)), n.bit_length() - 1,
                       2 * n - 2 * (1 << (n.bit_length() - 1)))
    body += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
    body += b"".join(struct.pack(">H", s) for s, _, _ in segs)
    body += b"".join(struct.pack(">H", d) for _, _, d in segs)
    body += b"\0\0" * n
    return struct.pack(">HHH", 4, 6 + len(body), 0) + body


def cmap_format12(mapping):
    groups = b"".join(struct.pack(">III", c, c, g) for c, g in sorted(mapping.items()))
    return struct.pack(">HHIII", 12, 0, 16 + len(groups), 0, len(mapping)) + groups


def cmap_format0(mapping):
    ids = bytearray(256)
    for c, g in mapping.items():
        if c < 256:
            ids[c] = g
    return struct.pack(">HHH", 0, 262, 0) + bytes(ids)


def cmap_table(subtables):
    """subtables: list of (platform, encoding, data)."""
    head = struct.pack(">HH", 0, len(subtables))
    offset = 4 + 8 * len(subtables)
    recs, blobs = b"", b""
    for plat, enc, data in subtables:
        recs += struct.pack(">HHI", plat, enc, offset + len(blobs))
        blobs += data
    return head + recs + blobs


def name_table(entries):
    """entries: list of (platform, encoding, language, nameID, text)."""
    entries = sorted(entries, key=lambda e: e[:4])
    recs, strings = b"", b""
    for plat, enc, lang, nid, text in entries:
        if (plat, enc) == (3, 10):
            raw = text.encode("utf-32-be")
        elif plat in (0, 3):
            raw = text.encode("utf-16-be")
        else:
            raw = text.encode("latin-1")
        recs += struct.pack(">HHHHHH", plat, enc, lang, nid, len(raw), len(strings))
        strings += raw
    return struct.pack(">HHH", 0, len(entries), 6 + 12 * len(entries)) + recs + strings


def base_tables(upem=UPEM, cmaps=None, names=None, mapping=None, box=(100, 0, 700, 700)):
    mapping = mapping or {0x41: 1, 0xAC00: 1}
    glyphs = [b"", square_glyph(*box)]
    glyf, loca = b"", []
    for g in glyphs:
        loca.append(len(glyf))
        glyf += g + b"\0" * (-len(g) % 4)
    loca.append(len(glyf))
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0, upem,
                       0, 0, 100, 0, 700, 700, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 800, 0, 0, 700, 1, 0, 0,
                       0, 0, 0, 0, 0, len(glyphs))
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, len(glyphs), 4, 1, 0, 0, 2, 0, 0, 0, 0, 0,
                       0, 0, 0)
    # .notdef advances by 0: lookups of unmapped characters must still move the pen
    hmtx = struct.pack(">HhHh", 0, 0, 800, 100)
    if cmaps is None:
        cmaps = [(3, 1, cmap_format4(mapping))]
    if names is None:
        names = [(3, 1, 0x409, 1, "Fixture Square")]
    return {
        b"head": head, b"hhea": hhea, b"maxp": maxp, b"hmtx": hmtx,
        b"loca": b"".join(struct.pack(">I", o) for o in loca), b"glyf": glyf,
        b"cmap": cmap_table(cmaps), b"name": name_table(names),
    }


def offset_table(tables, offsets):
    n = len(tables)
    sr = 16 * (1 << (n.bit_length() - 1))
    out = struct.pack(">IHHHH", 0x00010000, n, sr, n.bit_length() - 1, 16 * n - sr)
    for tag in sorted(tables):
        out += struct.pack(">4sIII", tag, checksum(tables[tag]), offsets[tag], len(tables[tag]))
    return out


def build_font(tables):
    offset = 12 + 16 * len(tables)
    offsets, blob = {}, b""
    for tag in sorted(tables):
        offsets[tag] = offset + len(blob)
        blob += tables[tag] + b"\0" * (-len(tables[tag]) % 4)
    return offset_table(tables, offsets) + blob


def build_collection(fonts):
    """fonts: list of table dicts; identical tables are stored once."""
    header_len = 12 + 4 * len(fonts)
    dir_lens = [12 + 16 * len(t) for t in fonts]
    data_start = header_len + sum(dir_lens)
    blob, stored = b"", {}
    for tables in fonts:
        for tag in sorted(tables):
            if tables[tag] not in stored:
                stored[tables[tag]] = data_start + len(blob)
                blob += tables[tag] + b"\0" * (-len(tables[tag]) % 4)
    out = struct.pack(">4sII", b"ttcf", 0x00010000, len(fonts))
    pos = header_len
    for n in dir_lens:
        out += struct.pack(">I", pos)
        pos += n
    for tables in fonts:
        out += offset_table(tables, {tag: stored[data] for tag, data in tables.items()})
    return out + blob


def gray2_strike():
    """EBLC/EBDT with one 2-bit strike at 8 pixels holding glyph 1: a 4x4
    ramp whose rows read 0 1 2 3, 1 2 3 0, 2 3 0 1, 3 0 1 2."""
    rows = [[(r + c) % 4 for c in range(4)] for r in range(4)]
    image = b""
    for row in rows:
        v = 0
        for p in row:
            v = (v << 2) | p
        image += bytes([v])
    ebdt = struct.pack(">I", 0x00020000) + struct.pack(">BBbbB", 4, 4, 1, 6, 6) + image
    line = struct.pack(">bbBbbbbbbbbb", 6, -2, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    sub_array = struct.pack(">HHI", 1, 1, 8)
    sub_table = struct.pack(">HHI", 1, 1, 4) + struct.pack(">II", 0, 5 + len(image))
    array_off = 8 + 48
    size = struct.pack(">IIII", array_off, len(sub_array) + len(sub_table), 1, 0)
    size += line + line + struct.pack(">HHBBBb", 1, 1, 8, 8, 2, 1)
    eblc = struct.pack(">II", 0x00020000, 1) + size + sub_array + sub_table
    return eblc, ebdt


# Naming tables of the faces of names.ttc: (platform, encoding, language,
# name ID, text). Mac entries are written in Latin-1, Microsoft encoding 10
# in UCS-4, the others in UTF-16.
NAME_FACES = [
    # no English entry: the first Microsoft one
    [(3, 1, 0x407, 1, "Erster Name"), (3, 1, 0x412, 1, "\uac00")],
    # a later English Microsoft entry replaces the first
    [(3, 1, 0x407, 1, "Erster Name"), (3, 1, 0x809, 1, "Later English")],
    # an English Mac entry beats a Microsoft entry that is not English
    [(3, 1, 0x412, 1, "\uac00\ub098"), (1, 0, 0, 1, "Mac English")],
    # the last English Mac entry; bytes above 127 become '?'
    [(1, 0, 0, 1, "First Mac"), (1, 0, 0, 1, "Caf\u00e9 Mac"), (1, 0, 3, 1, "Mac Other")],
    # only the Unicode platform is usable: its last entry
    [(0, 3, 0, 1, "Uni One"), (0, 4, 0, 1, "Uni Two"), (1, 0, 11, 1, "Mac Other"),
     (3, 3, 0x804, 1, "PRC Name")],
    # UCS-4 units outside 32..127 become '?'
    [(3, 10, 0x409, 1, "Wide \u00e9\U0001F600")],
    # a preferred family with no usable entry: the family
    [(1, 0, 11, 16, "Ignored Pref"), (3, 1, 0x409, 1, "Plain Family")],
    # Microsoft symbol encoding, read as UTF-16
    [(3, 0, 0x409, 1, "Symbol Enc")],
    # a character without a KS C 5601 code ends the name
    [(3, 1, 0x412, 1, "AB\u4e00CD")],
    # a KS symbol comes in its 7-bit form
    [(3, 1, 0x412, 1, "\uac00 \u3000")],
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fontengine", "fixtures")
    os.makedirs(out, exist_ok=True)
    mapping = {0x41: 1, 0xAC00: 1}
    fonts = {
        "square.ttf": base_tables(names=[
            (3, 1, 0x409, 1, "Fixture Square"), (3, 1, 0x409, 16, "Fixture Preferred"),
            (1, 0, 0, 1, "Mac Square")]),
        "cmap310.ttf": base_tables(cmaps=[(3, 10, cmap_format12(mapping))],
                                   names=[(3, 1, 0x409, 1, "Only UCS4")]),
        "cmapmac.ttf": base_tables(cmaps=[(1, 0, cmap_format0(mapping))],
                                   names=[(3, 1, 0x409, 1, "Only Mac")]),
        "korean.ttf": base_tables(names=[(3, 1, 0x412, 1, "\uac00\ub098")]),
        "korean_en.ttf": base_tables(names=[(3, 1, 0x412, 1, "\uac00\ub098"),
                                            (3, 1, 0x409, 1, "Both Names")]),
        "upem0.ttf": base_tables(upem=0, names=[(3, 1, 0x409, 1, "Zero Em")]),
    }
    fonts["hairline.ttf"] = base_tables(names=[(3, 1, 0x409, 1, "Hairline")], box=(400, 0, 400, 700))
    gray = base_tables(names=[(3, 1, 0x409, 1, "Fixture Gray2")])
    gray[b"EBLC"], gray[b"EBDT"] = gray2_strike()
    fonts["gray2.ttf"] = gray
    for name, tables in fonts.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(build_font(tables))
    coll = [base_tables(names=[(3, 1, 0x409, 1, n)]) for n in ("Coll One", "Coll Two", "Coll Three")]
    with open(os.path.join(out, "collection.ttc"), "wb") as f:
        f.write(build_collection(coll))
    with open(os.path.join(out, "names.ttc"), "wb") as f:
        f.write(build_collection([base_tables(names=n) for n in NAME_FACES]))


if __name__ == "__main__":
    main()
