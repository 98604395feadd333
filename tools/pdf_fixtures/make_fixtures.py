#!/usr/bin/python3
"""Writes the PDF fixtures of the document tests, the fuzzer seeds and the benchmarks.

    make_fixtures.py OUTPUT_DIR

Every text-bearing file is written by hand here (objects, content streams and
the cross-reference offsets), so each string sits at an exact position with an
exact font size and known advance widths; the expected texts in the tests are
derived from those numbers. The encrypted variants come from qpdf and the
scanned page from img2pdf, both run on files written here. Standard library
only: run it with the system interpreter.
"""

import os
import shutil
import struct
import subprocess
import sys
import zlib

# ---------------------------------------------------------------------------
# A minimal PDF writer: numbered objects, a classic xref table, one trailer.


class Pdf:
    def __init__(self):
        self.objects = {}
        self.order = []
        self.next_num = 1

    def reserve(self):
        num = self.next_num
        self.next_num += 1
        return num

    def put(self, num, body):
        if isinstance(body, str):
            body = body.encode("latin-1")
        self.objects[num] = body
        self.order.append(num)
        return num

    def add(self, body):
        return self.put(self.reserve(), body)

    def add_stream(self, data, entries="", compress=False):
        if isinstance(data, str):
            data = data.encode("latin-1")
        if compress:
            data = zlib.compress(data, 9)
            entries += " /Filter /FlateDecode"
        head = "<< /Length %d%s >>\nstream\n" % (len(data), entries)
        return self.add(head.encode("latin-1") + data + b"\nendstream")

    def build(self, root, order=None):
        """The file's bytes. `order` lists the objects in the order written."""
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for num in order or self.order:
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + self.objects[num] + b"\nendobj\n"
        xref_at = len(out)
        size = self.next_num
        out += b"xref\n0 %d\n" % size
        out += b"0000000000 65535 f \n"
        for num in range(1, size):
            if num in offsets:
                out += b"%010d 00000 n \n" % offsets[num]
            else:
                out += b"0000000000 00000 f \n"
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\n" % (size, root)
        out += b"startxref\n%d\n%%%%EOF\n" % xref_at
        return bytes(out), offsets


def pdf_string(text):
    """A literal string in WinAnsi bytes with (, ) and \\ escaped."""
    raw = text.encode("cp1252")
    return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def num(value):
    """A number as content text: integers bare, others with up to 4 decimals."""
    if float(value).is_integer():
        return "%d" % value
    return ("%.4f" % value).rstrip("0")


# ---------------------------------------------------------------------------
# Fonts. Widths matter: the extractor's end positions come from them.

HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"

# Every printable glyph 500 units wide, so positions and end points are exact.
FIXED500 = ("<< /Type /Font /Subtype /Type1 /BaseFont /KestrixFixed /FirstChar 32 /LastChar 126"
            " /Widths [%s] /Encoding /WinAnsiEncoding >>" % " ".join(["500"] * 95))

# The Chinese font of the ToUnicode fixture: CIDs 1.. in the order below, each
# 800 units wide (DW says 1000, so a reader that ignores W places the ends wrong).
CJK_CHARS = ["增", "值", "税", "电", "子", "普", "通", "发", "票", "开", "日", "期", "号", "码",
             "：", "\U00020BB7", "No"]


def cid_of(ch):
    return CJK_CHARS.index(ch) + 1


def to_unicode_cmap(mapping):
    lines = [
        "/CIDInit /ProcSet findresource begin",
        "12 dict begin",
        "begincmap",
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def",
        "/CMapName /Kestrix-Identity-UCS def",
        "/CMapType 2 def",
        "1 begincodespacerange",
        "<0000> <FFFF>",
        "endcodespacerange",
        "%d beginbfchar" % len(mapping),
    ]
    for code, text in mapping:
        utf16 = text.encode("utf-16-be").hex().upper()
        lines.append("<%04X> <%s>" % (code, utf16))
    lines += ["endbfchar", "endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end"]
    return "\n".join(lines) + "\n"


def add_cjk_tounicode_font(pdf):
    cmap = pdf.add_stream(to_unicode_cmap([(i + 1, ch) for i, ch in enumerate(CJK_CHARS)]))
    widths = " ".join(["800"] * len(CJK_CHARS))
    descendant = pdf.add(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KestrixSong"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
        " /DW 1000 /W [1 [%s]] /CIDToGIDMap /Identity >>" % widths)
    return pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /KestrixSong /Encoding /Identity-H"
                   " /DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>" % (descendant, cmap))


def cid_string(glyphs):
    """Two-byte codes of the given glyphs (a text, or a list for multi-letter glyphs)."""
    return ("<" + "".join("%04X" % cid_of(ch) for ch in glyphs) + ">").encode("latin-1")


# The invoice's font as Chinese invoice software writes it: the predefined
# Adobe-GB1 font STSong-Light with the UCS-2 CMap, not embedded, no ToUnicode
# (readers need poppler-data for it). Latin CIDs 1-95 are half width.
def add_stsong_font(pdf):
    descendant = pdf.add(
        "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light"
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >>"
        " /DW 1000 /W [1 95 500] /FontDescriptor << /Type /FontDescriptor /FontName /STSong-Light"
        " /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120"
        " /CapHeight 880 /StemV 93 >> >>")
    return pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H"
                   " /DescendantFonts [%d 0 R] >>" % descendant)


def ucs2_string(text):
    return ("<" + text.encode("utf-16-be").hex().upper() + ">").encode("latin-1")


# A Type3 font whose glyph space is 1/100 of text space: Widths of 50 make
# 0.5 em advances when drawn, while the extractor's rule reads them as 50/1000.
def add_type3_font(pdf):
    procs = {}
    for name in ("A", "B", "C", "D"):
        procs[name] = pdf.add_stream("50 0 d0\n")
    charprocs = " ".join("/%s %d 0 R" % (n, r) for n, r in procs.items())
    return pdf.add(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 50 100] /FontMatrix [0.01 0 0 0.01 0 0]"
        " /CharProcs << %s >> /Encoding << /Type /Encoding /Differences [65 /A /B /C /D] >>"
        " /FirstChar 65 /LastChar 68 /Widths [50 50 50 50] /Resources << >> >>" % charprocs)


# ---------------------------------------------------------------------------
# Content helpers: every string gets its own absolute text matrix.


def show(font, size, x, y, string, matrix=None):
    a, b, c, d = matrix or (1, 0, 0, 1)
    return (b"BT /%s %s Tf %s %s %s %s %s %s Tm " % (
        font.encode(), num(size).encode(), num(a).encode(), num(b).encode(), num(c).encode(),
        num(d).encode(), num(x).encode(), num(y).encode()) + string + b" Tj ET\n")


def text(font, size, x, y, value, matrix=None):
    return show(font, size, x, y, pdf_string(value), matrix)


def document(pages, fonts, compress=False):
    """pages: list of (content bytes, media box or None, extra page entries)."""
    pdf = Pdf()
    font_refs = {}
    for name, maker in fonts.items():
        font_refs[name] = maker(pdf) if callable(maker) else pdf.add(maker)
    resources = "<< /Font << %s >> >>" % " ".join("/%s %d 0 R" % (n, r) for n, r in font_refs.items())
    pages_num = pdf.reserve()
    kids = []
    for content, media, extra in pages:
        stream = pdf.add_stream(content, compress=compress)
        media_text = "" if media is None else " /MediaBox [%s]" % " ".join(num(v) for v in media)
        kids.append(pdf.add("<< /Type /Page /Parent %d 0 R%s /Resources %s /Contents %d 0 R%s >>" % (
            pages_num, media_text, resources, stream, extra or "")))
    pdf.put(pages_num, "<< /Type /Pages /Kids [%s] /Count %d >>" % (
        " ".join("%d 0 R" % k for k in kids), len(kids)))
    catalog = pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % pages_num)
    data, offsets = pdf.build(catalog)
    return data, offsets[catalog]


LETTER = (0, 0, 612, 792)
A4 = (0, 0, 595, 842)

# ---------------------------------------------------------------------------
# The fixtures.


def one_string():
    content = text("F1", 12, 72, 720, "Invoice No. 20240001")
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def two_strings():
    # "Invoice No." is 5002 units, 60.024 pt at 12 pt in Helvetica; the
    # second string starts 6 pt after its end.
    content = text("F1", 12, 72, 720, "Invoice No.") + text("F1", 12, 72 + 60.024 + 6, 720, "20240001")
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def boundaries():
    # Size 10 and 500-unit glyphs: every glyph is exactly 5 pt wide, a tenth of
    # the size is 1, half of it 5 and one and a half 15; the strings sit on
    # and just past each threshold (y below is from the page's bottom, 792).
    f = "F2"
    content = b"".join([
        text(f, 10, 100, 700, "AB"),      # ends at 110
        text(f, 10, 111, 700, "CD"),      # x = end + 1 exactly: no space; ends at 121
        text(f, 10, 122.5, 700, "EF"),    # past end + 1: space; ends at 132.5
        text(f, 10, 100, 685, "GH"),      # dy = 15 exactly, left of the end: one line feed
        text(f, 10, 100, 669.5, "IJ"),    # dy = 15.5: two line feeds; ends at 110
        text(f, 10, 100, 664.5, "KL"),    # dy = 5 exactly, left of the end: nothing
        text(f, 10, 140, 658.5, "MN"),    # dy = 6, right of the end: a space only; ends at 150
        text(f, 10, 100, 648.5, "OP"),    # dy = 10, left of the end: one line feed
    ])
    return document([(content, LETTER, None)], {"F2": FIXED500})[0]


def lines_pages():
    page1 = (text("F1", 12, 72, 720, "Line one") + text("F1", 12, 72, 700, "Line two")
             + text("F1", 12, 72, 688, "Line three"))
    page2 = text("F1", 12, 72, 770, "Page two first") + text("F1", 12, 72, 750, "continued")
    # Same height from the top as page two's last line: the carried state
    # glues it to that line with a single space.
    page3 = text("F1", 12, 300, 700, "Page three")
    return document([(page1, LETTER, None), (page2, A4, None), (page3, LETTER, None)],
                    {"F1": HELVETICA})[0]


def media_origin():
    # The second page's media box starts at y = 100 and is rotated: positions
    # are taken from the page's own coordinates, flipped by its height, and
    # the rotation is ignored.
    page1 = text("F1", 12, 72, 700, "First page")
    page2 = text("F1", 12, 200, 800, "Second page")
    return document([(page1, LETTER, None), (page2, (0, 100, 612, 892), " /Rotate 90")],
                    {"F1": HELVETICA})[0]


def chinese():
    f = "F3"
    content = b"".join([
        show(f, 12, 100, 700, cid_string("增值税电子普通发票")),
        # Four glyphs of 800 units at 12 pt end at 138.4; the date starts
        # 1.6 pt later, more than a tenth of the size.
        show(f, 12, 100, 672, cid_string("开票日期")),
        text("F1", 12, 140, 672, "2024-05-01"),
        # A character outside the BMP and a code that maps to two letters.
        show(f, 12, 100, 650, cid_string("发票号码：")),
        show(f, 12, 160, 650, cid_string(["\U00020BB7", "No"])),
    ])
    return document([(content, LETTER, None)], {"F1": HELVETICA, "F3": add_cjk_tounicode_font})[0]


def bad_unicode():
    # A ToUnicode map that names lone UTF-16 surrogates: the answer must still
    # be valid UTF-8, so those glyphs come out as U+FFFD.
    def font(pdf):
        cmap = pdf.add_stream(
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Kestrix-Bad-UCS def /CMapType 2 def\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            "3 beginbfchar\n<0001> <0041>\n<0002> <D800>\n<0003> <DC00>\nendbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end\n")
        descendant = pdf.add(
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /KestrixBad"
            " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 500 >>")
        return pdf.add("<< /Type /Font /Subtype /Type0 /BaseFont /KestrixBad /Encoding /Identity-H"
                       " /DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>" % (descendant, cmap))

    content = show("F5", 12, 100, 700, b"<0001000200030001>")
    return document([(content, LETTER, None)], {"F5": font})[0]


def mirrored():
    content = (text("F1", 12, 72, 700, "Normal")
               + text("F1", 12, 400, 680, "Mirror", matrix=(-1, 0, 0, 1))
               + text("F1", 12, 72, 660, "After"))
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def rotated_quarter():
    # A quarter turn makes u x v negative as well: the rotated string gets
    # nothing inserted before it.
    content = (text("F1", 12, 72, 700, "Upright")
               + text("F1", 12, 300, 500, "Turned", matrix=(0, 1, -1, 0))
               + text("F1", 12, 72, 400, "Below"))
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def type3():
    # Advance widths 50 in a 1/100 glyph space: drawn, "A" advances 5 pt at
    # 10 pt, but the extractor's end position uses 50/1000 of the size, so
    # "A" ends at 100.5 and a string at 102 lies more than a tenth past it.
    content = show("T3", 10, 100, 700, b"(A)") + show("T3", 10, 102, 700, b"(C)")
    return document([(content, LETTER, None)], {"T3": add_type3_font})[0]


def tj_array():
    # One TJ with three strings: each string element is a unit of its own.
    content = (b"BT /F2 10 Tf 1 0 0 1 100 700 Tm [(AB) -200 (CD) -100 (EF)] TJ ET\n"
               b"BT /F2 10 Tf 1 0 0 1 100 680 Tm (GH) Tj 0 -20 Td (IJ) ' ET\n")
    return document([(content, LETTER, None)], {"F2": FIXED500})[0]


def invoice_layout():
    """(x, y, size, text) in drawing order; y from the page's bottom (397)."""
    rows = [
        (213, 362, 16, "电子发票（增值税专用发票）"),
        (440, 340, 9, "发票号码："),
        (487, 340, 9, "24442000000123456789"),
        (440, 326, 9, "开票日期："),
        (487, 326, 9, "2024年05月20日"),
        (30, 300, 9, "购买方"),
        (60, 300, 9, "名称："),
        (90, 300, 9, "深圳市启明星科技有限公司"),
        (310, 300, 9, "销售方"),
        (340, 300, 9, "名称："),
        (370, 300, 9, "广州云帆信息技术有限公司"),
        (60, 286, 9, "统一社会信用代码/纳税人识别号："),
        (205, 286, 9, "91440300MA5G8K2X7Q"),
        (340, 286, 9, "统一社会信用代码/纳税人识别号："),
        (485, 286, 9, "91440101MA9W3L6P2R"),
        (40, 258, 9, "项目名称"),
        (170, 258, 9, "规格型号"),
        (215, 258, 9, "单位"),
        (245, 258, 9, "数量"),
        (285, 258, 9, "单价"),
        (345, 258, 9, "金额"),
        (400, 258, 9, "税率/征收率"),
        (500, 258, 9, "税额"),
        (40, 244, 9, "*信息技术服务*软件开发服务"),
        (215, 244, 9, "项"),
        (254, 244, 9, "1"),
        (280, 244, 9, "1000.00"),
        (340, 244, 9, "1000.00"),
        (415, 244, 9, "6%"),
        (500, 244, 9, "60.00"),
        (40, 232, 9, "*现代服务*技术咨询服务"),
        (215, 232, 9, "次"),
        (254, 232, 9, "2"),
        (284, 232, 9, "35.00"),
        (344, 232, 9, "70.00"),
        (415, 232, 9, "6%"),
        (504, 232, 9, "4.20"),
        (40, 206, 9, "合"),
        (90, 206, 9, "计"),
        (335, 206, 9, "￥1070.00"),
        (495, 206, 9, "￥64.20"),
        (40, 188, 9, "价税合计（大写）"),
        (130, 188, 9, "壹仟壹佰叁拾肆元贰角"),
        (350, 188, 9, "（小写）"),
        (390, 188, 9, "￥1134.20"),
        (40, 156, 9, "备注"),
        (80, 156, 9, "项目编号：KX-2024-0520"),
        (40, 30, 9, "开票人："),
        (76, 30, 9, "王芳"),
    ]
    return rows


def invoice():
    content = b"".join(show("F4", size, x, y, ucs2_string(value)) for x, y, size, value in invoice_layout())
    # The frame lines of the form, as real invoices draw them.
    frame = (b"0.5 w 0.6 0.3 0.1 RG 25 20 545 350 re S 25 270 m 570 270 l S 25 170 m 570 170 l S\n"
             b"25 198 m 570 198 l S 25 140 m 570 140 l S\n")
    return document([(frame + content, (0, 0, 595, 397), None)], {"F4": add_stsong_font},
                    compress=True)[0]


WORDS = ("invoice tax amount seller buyer ledger period rate total value added goods service "
         "number date name code company account balance credit debit month quarter report").split()


def long_text(pages=50, lines=60):
    out = []
    seed = 12345
    for p in range(pages):
        content = bytearray(b"BT /F1 10 Tf 12 TL 1 0 0 1 54 740 Tm\n")
        for line in range(lines):
            parts = []
            for _ in range(4):
                words = []
                for _ in range(4):
                    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
                    words.append(WORDS[seed % len(WORDS)])
                parts.append(pdf_string(" ".join(words) + " "))
            # Kerned runs, as typesetters write them.
            content += b"[" + b" -15 ".join(parts) + b"] TJ T*\n"
        content += b"ET\n" + text("F1", 10, 54, 30, "Page %d" % (p + 1))
        out.append((bytes(content), LETTER, None))
    return document(out, {"F1": HELVETICA}, compress=True)[0]


# --- malformed and hostile content -----------------------------------------


def missing_operands():
    content = text("F1", 12, 72, 720, "Before") + b"BT /F1 12 Tf 72 700 Td Tj ET\n" + text("F1", 12, 72, 680, "After")
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def wrong_operand():
    content = b"BT /F1 12 Tf 72 700 Td 5 Tj ET\n"
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def wrong_colour_operand():
    # A colour with an operand of the wrong type: poppler skips the colour,
    # which changes nothing in the text.
    content = b"1 0 /Red rg\n" + text("F1", 12, 72, 700, "Still read")
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def unknown_font():
    content = b"BT /F9 12 Tf 72 700 Td (Lost) Tj ET\n"
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def no_media_box():
    return document([(text("F1", 12, 72, 700, "Nowhere"), None, None)], {"F1": HELVETICA})[0]


def huge_inline_image():
    # An inline image that claims 100000 x 100000 samples but holds three
    # bytes: the text after it must still be read, and at once.
    content = (b"q 100 0 0 100 72 500 cm BI /W 100000 /H 100000 /BPC 8 /CS /G ID \x00\x7f\xff EI Q\n"
               + text("F1", 12, 72, 700, "After the image"))
    return document([(content, LETTER, None)], {"F1": HELVETICA})[0]


def tiling_pattern():
    # A page filled with a tiling pattern of one-point cells, each showing a
    # glyph: the pattern is not expanded, only the page's own text is read.
    pdf = Pdf()
    helv = pdf.add(HELVETICA)
    cell = pdf.add_stream(text("F1", 1, 0, 0, "x"),
                          " /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1"
                          " /BBox [0 0 1 1] /XStep 1 /YStep 1"
                          " /Resources << /Font << /F1 %d 0 R >> >>" % helv)
    content = pdf.add_stream(b"/Pattern cs /P1 scn 0 0 612 792 re f\n"
                             + text("F1", 12, 72, 700, "Over the pattern"))
    pages = pdf.reserve()
    page = pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources"
                   " << /Font << /F1 %d 0 R >> /Pattern << /P1 %d 0 R >> >> /Contents %d 0 R >>"
                   % (pages, helv, cell, content))
    pdf.put(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    catalog = pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return pdf.build(catalog)[0]


def annotation():
    # A free-text annotation whose appearance stream draws text: only the
    # page's own content counts.
    pdf = Pdf()
    helv = pdf.add(HELVETICA)
    appearance = pdf.add_stream(text("F1", 12, 0, 0, "Annotation text"),
                                " /Type /XObject /Subtype /Form /BBox [0 0 200 20]"
                                " /Resources << /Font << /F1 %d 0 R >> >>" % helv)
    annot = pdf.add("<< /Type /Annot /Subtype /FreeText /Rect [72 600 272 620] /Contents (Annotation text)"
                    " /DA (/Helv 12 Tf 0 g) /AP << /N %d 0 R >> >>" % appearance)
    content = pdf.add_stream(text("F1", 12, 72, 700, "Page text"))
    pages = pdf.reserve()
    page = pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources"
                   " << /Font << /F1 %d 0 R >> >> /Contents %d 0 R /Annots [%d 0 R] >>"
                   % (pages, helv, content, annot))
    pdf.put(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    catalog = pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return pdf.build(catalog)[0]


def form_bomb(depth=9, fanout=10, leaf="A"):
    # Each form draws the next one ten times: a billion glyphs in all, which
    # would hold the window for many minutes without the extraction deadline.
    pdf = Pdf()
    helv = pdf.add(HELVETICA)
    nums = [pdf.reserve() for _ in range(depth + 1)]
    for level in range(depth + 1):
        if level == depth:
            body = text("F1", 12, 72, 700, leaf)
            res = "<< /Font << /F1 %d 0 R >> >>" % helv
        else:
            body = b"/X Do\n" * fanout
            res = "<< /XObject << /X %d 0 R >> >>" % nums[level + 1]
        head = ("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources %s /Length %d >>\nstream\n"
                % (res, len(body))).encode("latin-1")
        pdf.put(nums[level], head + body + b"\nendstream")
    content = pdf.add_stream(b"/X Do\n")
    pages = pdf.reserve()
    page = pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources"
                   " << /XObject << /X %d 0 R >> >> /Contents %d 0 R >>" % (pages, nums[0], content))
    pdf.put(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    catalog = pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return pdf.build(catalog)[0]


def soft_mask_bomb(depth=12, fanout=10):
    # The same explosion through soft masks: each mask's group sets the next
    # level's mask ten times. Soft masks are not forms drawn by name, so only
    # a stop that reaches every nested stream ends this one.
    pdf = Pdf()
    helv = pdf.add(HELVETICA)
    groups = [pdf.reserve() for _ in range(depth + 1)]
    states = [pdf.reserve() for _ in range(depth + 1)]
    for level in range(depth + 1):
        pdf.put(states[level], "<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G %d 0 R >> >>"
                % groups[level])
        if level == depth:
            body = text("F1", 12, 72, 700, "A")
            res = "<< /Font << /F1 %d 0 R >> >>" % helv
        else:
            body = b"q /M gs Q\n" * fanout
            res = "<< /ExtGState << /M %d 0 R >> >>" % states[level + 1]
        head = ("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >>"
                " /Resources %s /Length %d >>\nstream\n" % (res, len(body))).encode("latin-1")
        pdf.put(groups[level], head + body + b"\nendstream")
    content = pdf.add_stream(b"/M gs\n" + text("F1", 12, 72, 700, "Page"))
    pages = pdf.reserve()
    page = pdf.add("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources"
                   " << /ExtGState << /M %d 0 R >> /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                   % (pages, states[0], helv, content))
    pdf.put(pages, "<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page)
    catalog = pdf.add("<< /Type /Catalog /Pages %d 0 R >>" % pages)
    return pdf.build(catalog)[0]


# --- image bytes (stdlib PNG) -------------------------------------------------


def png(width=120, height=80):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.append(255 if (x // 10 + y // 10) % 2 else 40)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------


def run(cmd):
    tool = shutil.which(cmd[0])
    if tool is None:
        sys.exit("make_fixtures: %s is needed (Debian package %s)" % (cmd[0], cmd[0]))
    subprocess.run([tool] + cmd[1:], check=True, stdout=subprocess.DEVNULL)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_fixtures.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    fixtures = {
        "blank.pdf": document([(b"", LETTER, None)], {"F1": HELVETICA})[0],
        "one_string.pdf": one_string(),
        "two_strings.pdf": two_strings(),
        "boundaries.pdf": boundaries(),
        "lines_pages.pdf": lines_pages(),
        "media_origin.pdf": media_origin(),
        "chinese_tounicode.pdf": chinese(),
        "bad_unicode.pdf": bad_unicode(),
        "mirrored.pdf": mirrored(),
        "rotated_quarter.pdf": rotated_quarter(),
        "type3.pdf": type3(),
        "tj_array.pdf": tj_array(),
        "invoice.pdf": invoice(),
        "text_50_pages.pdf": long_text(),
        "missing_operands.pdf": missing_operands(),
        "wrong_operand.pdf": wrong_operand(),
        "wrong_colour_operand.pdf": wrong_colour_operand(),
        "unknown_font.pdf": unknown_font(),
        "no_media_box.pdf": no_media_box(),
        "huge_inline_image.pdf": huge_inline_image(),
        "tiling_pattern.pdf": tiling_pattern(),
        "annotation.pdf": annotation(),
        "form_bomb.pdf": form_bomb(),
        # A million forms of 4000 glyphs each: text that would outgrow memory.
        "text_bomb.pdf": form_bomb(depth=6, leaf="A" * 4000),
        "soft_mask_bomb.pdf": soft_mask_bomb(),
        "small_soft_mask.pdf": soft_mask_bomb(depth=1, fanout=2),
    }
    for name, data in fixtures.items():
        write(name, data)

    # Cut before the catalog (written last): nothing to repair from. Cut
    # after the body: the reader rebuilds the lost cross-reference table.
    data, catalog_at = document([(text("F1", 12, 72, 720, "Cut short"), LETTER, None)], {"F1": HELVETICA})
    write("truncated.pdf", data[:catalog_at])
    write("truncated_tail.pdf", data[:data.rindex(b"xref\n")])

    image = png()
    write("scan.png", image)
    write("not_a_pdf.pdf", image)
    run(["img2pdf", "--output", os.path.join(out, "scan.pdf"), os.path.join(out, "scan.png")])

    source = os.path.join(out, "one_string.pdf")
    run(["qpdf", "--encrypt", "", "owner-secret", "256", "--", source, os.path.join(out, "owner_only.pdf")])
    run(["qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", source,
         os.path.join(out, "user_password.pdf")])


if __name__ == "__main__":
    main()
