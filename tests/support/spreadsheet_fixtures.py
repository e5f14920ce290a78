"""Spreadsheets for the import tests, made by the real writers (openpyxl, odfpy) and, for the
hostile cases, by hand with zipfile.

    spreadsheet_fixtures.py openpyxl OUT.xlsx
    spreadsheet_fixtures.py epoch1904 OUT.xlsx
    spreadsheet_fixtures.py odf OUT.ods
    spreadsheet_fixtures.py hostile DIR
    spreadsheet_fixtures.py inspect FILE.xlsx      (prints the export as JSON)
"""

import datetime
import io
import json
import os
import random
import struct
import sys
import zipfile


def openpyxl_workbook(path):
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Mitglieder"
    ws.append(["Name", "E-Mail", "Geburtstag", "Gruppe", "Aktiv", "Glückwunsch", "Notiz"])
    ws.append(["Anna Beispiel", "anna@example.org", datetime.datetime(1985, 3, 5), "Jugend",
               True, 1, " zwei  Leerzeichen "])
    ws["C2"].number_format = "DD.MM.YYYY"
    # A date in the default format (yyyy-mm-dd), a false truth value.
    ws.append(["Bernd Groß", None, datetime.date(2001, 12, 24), "Senioren", False, 0, None])
    # A text date, flags as text.
    ws.append(["Carla Weiß", "carla@example.org", "24.12.1999", None, "ja", "x", None])
    # A serial in a General cell of the birthday column.
    ws.append(["Dieter Neu", None, 31000, "Jugend", 1, None, None])
    # A custom format with a locale prefix and sections.
    ws.append(["Eva Kurz", None, datetime.datetime(1990, 7, 1), None, None, None, None])
    ws["C6"].number_format = "[$-407]d/m/yy;@"
    ws.append(["Franz Ohne", None, "05.03.", None, None, None, None])
    # Text that a spreadsheet would take for a formula, stored with the explicit string type;
    # merged cells: the group written once over two rows.
    ws.append([None, None, "01.02.1970", "Chor", None, None, None])
    ws["A8"].value = "=1+1"
    ws["A8"].data_type = "s"
    ws.append(["Hanna Chor", None, "02.02.1972", None, None, None, "Zeile 1\nZeile 2"])
    ws.merge_cells("D8:D9")
    second = wb.create_sheet("Vorstand")
    second.append(["Name", "Geburtstag"])
    second.append(["Gerda Vorsitz", datetime.date(1960, 1, 2)])
    wb.save(path)


def epoch1904(path):
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904

    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    # An empty cover sheet first: the import starts with the first sheet that has content.
    wb.active.title = "Deckblatt"
    ws = wb.create_sheet("Daten")
    ws.append(["Name", "Geburtstag"])
    ws.append(["Alt Mac", datetime.date(1985, 3, 5)])
    ws["B2"].number_format = "DD.MM.YYYY"
    ws.append(["Serial Mac", 29000])
    wb.save(path)


def odf_document(path):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.office import Annotation
    from odf.table import CoveredTableCell, Table, TableCell, TableRow
    from odf.text import P, S

    doc = OpenDocumentSpreadsheet()
    table = Table(name="Mitglieder")

    def text_cell(text, **attributes):
        cell = TableCell(valuetype="string", **attributes)
        cell.addElement(P(text=text))
        return cell

    def empty(repeat):
        return TableCell(numbercolumnsrepeated=repeat)

    header = TableRow()
    for name in ["Name", "Geburtstag", "Gruppe", "Aktiv", "Glückwunsch", "Notiz"]:
        header.addElement(text_cell(name))
    header.addElement(empty(16378))
    table.addElement(header)

    carla = TableRow()
    carla.addElement(text_cell("Carla Weiß"))
    carla.addElement(text_cell("24.12.1999"))
    carla.addElement(empty(1))
    truth = TableCell(valuetype="boolean", booleanvalue="true")
    truth.addElement(P(text="WAHR"))
    carla.addElement(truth)
    # A formula: its cached value is what counts.
    formula = TableCell(valuetype="string", stringvalue="x", formula='of:="x"')
    formula.addElement(P(text="x"))
    carla.addElement(formula)
    carla.addElement(empty(16379))
    table.addElement(carla)

    table.addElement(TableRow(numberrowsrepeated=2))

    anna = TableRow()
    anna.addElement(text_cell("Anna Beispiel"))
    born = TableCell(valuetype="date", datevalue="1985-03-05")
    born.addElement(P(text="05.03.85"))
    anna.addElement(born)
    anna.addElement(text_cell("Jugend", numberrowsspanned=2))
    # One filled cell repeated over two columns: Aktiv and Glückwunsch.
    anna.addElement(text_cell("ja", numbercolumnsrepeated=2))
    note = TableCell(valuetype="string")
    comment = Annotation()
    comment.addElement(P(text="Kommentar, kein Inhalt"))
    note.addElement(comment)
    paragraph = P(text="zwei")
    paragraph.addElement(S(c=2))
    paragraph.addText("Leerzeichen")
    note.addElement(paragraph)
    anna.addElement(note)
    anna.addElement(empty(16378))
    table.addElement(anna)

    bernd = TableRow()
    bernd.addElement(text_cell("Bernd Groß"))
    serial = TableCell(valuetype="float", value="31000")
    serial.addElement(P(text="31000"))
    bernd.addElement(serial)
    bernd.addElement(CoveredTableCell())
    false = TableCell(valuetype="boolean", booleanvalue="false")
    false.addElement(P(text="FALSCH"))
    bernd.addElement(false)
    zero = TableCell(valuetype="float", value="0")
    zero.addElement(P(text="0"))
    bernd.addElement(zero)
    lines = TableCell(valuetype="string")
    lines.addElement(P(text="Zeile 1"))
    lines.addElement(P(text="Zeile 2"))
    bernd.addElement(lines)
    table.addElement(bernd)

    # LibreOffice's way to end a sheet: the empty rows to its last one.
    tail = TableRow(numberrowsrepeated=1048570)
    tail.addElement(empty(16384))
    table.addElement(tail)
    doc.spreadsheet.addElement(table)
    doc.save(path)


# ----- hostile files -----

CONTENT_TYPES = (
    '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
    'content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
ROOT_RELS = (
    '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
    'relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
    'officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    '</Relationships>')
WORKBOOK = (
    '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/'
    '2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="T" sheetId="1" r:id="rId1"/></sheets></workbook>')


def workbook_rels(target="worksheets/sheet1.xml"):
    return (
        '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
        '2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/'
        'officeDocument/2006/relationships/worksheet" Target="%s"/></Relationships>' % target)


def sheet(rows_xml, prolog=""):
    return ('<?xml version="1.0"?>%s<worksheet xmlns="http://schemas.openxmlformats.org/'
            'spreadsheetml/2006/main"><sheetData>%s</sheetData></worksheet>' % (prolog, rows_xml))


HEADER_ROWS = ('<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is></c>'
               '<c r="B1" t="inlineStr"><is><t>Geburtstag</t></is></c></row>'
               '<row r="2"><c r="A2" t="inlineStr"><is><t>Anna</t></is></c>'
               '<c r="B2" t="inlineStr"><is><t>05.03.1985</t></is></c></row>')


def write_xlsx(path, sheet_xml, rels=None, extra=()):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", rels or workbook_rels())
        if isinstance(sheet_xml, bytes) or isinstance(sheet_xml, str):
            z.writestr("xl/worksheets/sheet1.xml", sheet_xml)
        for name, data in extra:
            z.writestr(name, data)


def patch_sizes(path, name, size):
    """Makes the local and the central header of an entry state another uncompressed size."""
    data = bytearray(open(path, "rb").read())
    encoded = name.encode()
    for signature, name_at, size_at in ((b"PK\x03\x04", 30, 22), (b"PK\x01\x02", 46, 24)):
        at = data.find(signature)
        while at >= 0:
            if data[at + name_at:at + name_at + len(encoded)] == encoded:
                struct.pack_into("<I", data, at + size_at, size)
            at = data.find(signature, at + 4)
    open(path, "wb").write(bytes(data))


def write_ods(path, content, manifest=None):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content)
        if manifest:
            z.writestr("META-INF/manifest.xml", manifest)


ODS_HEAD = ('<?xml version="1.0"?><office:document-content '
            'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>'
            '<office:spreadsheet><table:table table:name="T">')
ODS_TAIL = '</table:table></office:spreadsheet></office:body></office:document-content>'


def cfb(with_encrypted_package):
    header = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504
    names = ["EncryptionInfo", "EncryptedPackage"] if with_encrypted_package else ["Workbook"]
    body = b"".join(name.encode("utf-16-le") + b"\0" * (64 - 2 * len(name)) for name in names)
    return header + body + b"\0" * 1024


def hostile(folder):
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)
    spaces = " " * (60 * 1024 * 1024)
    write_xlsx(at("bomb_ratio.xlsx"), sheet(HEADER_ROWS + spaces))
    # The headers understate the size: what comes out is what counts.
    write_xlsx(at("bomb_lying.xlsx"), sheet(HEADER_ROWS + spaces))
    patch_sizes(at("bomb_lying.xlsx"), "xl/worksheets/sheet1.xml", 4096)
    empty_rows = "".join('<row r="%d"/>' % r for r in range(3, 1000003))
    write_xlsx(at("million_empty_rows.xlsx"), sheet(HEADER_ROWS + empty_rows))
    write_xlsx(at("only_empty_rows.xlsx"),
               sheet("".join('<row r="%d"/>' % r for r in range(1, 1000001))))
    write_xlsx(at("row_beyond_the_last.xlsx"), sheet(HEADER_ROWS + '<row r="1048577"/>'))
    deep = "<x>" * 150 + "</x>" * 150
    write_xlsx(at("deep.xlsx"),
               sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>Name</t></is>%s</c></row>' % deep))
    laughs = ('<!DOCTYPE worksheet [<!ENTITY a "hahahahahahahahahaha">'
              + "".join('<!ENTITY %s "%s">' % (chr(98 + i), ("&%s;" % chr(97 + i)) * 10)
                        for i in range(8)) + ']>')
    write_xlsx(at("entities.xlsx"),
               sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>&i;</t></is></c></row>', laughs))
    write_xlsx(at("external_entity.xlsx"),
               sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>&x;</t></is></c></row>',
                     '<!DOCTYPE worksheet [<!ENTITY x SYSTEM "file:///etc/passwd">]>'))
    write_xlsx(at("outside_entry.xlsx"), sheet(HEADER_ROWS), extra=[("../../evil.txt", "x")])
    write_xlsx(at("outside_target.xlsx"), None,
               rels=workbook_rels("../../../../etc/passwd"))
    open(at("protected.xlsx"), "wb").write(cfb(True))
    open(at("old.xls"), "wb").write(cfb(False))
    write_ods(at("protected.ods"), b"\x8f\x01garbage",
              '<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:'
              'opendocument:xmlns:manifest:1.0"><manifest:file-entry manifest:full-path='
              '"content.xml" manifest:media-type="text/xml"><manifest:encryption-data '
              'manifest:checksum-type="SHA1/1K" manifest:checksum="x"/></manifest:file-entry>'
              '</manifest:manifest>')
    filled = ('<table:table-row table:number-rows-repeated="1000000"><table:table-cell '
              'office:value-type="string"><text:p>Anna</text:p></table:table-cell>'
              '</table:table-row>')
    write_ods(at("million_filled_rows.ods"), ODS_HEAD + filled + ODS_TAIL)
    wide = ('<table:table-row table:number-rows-repeated="200"><table:table-cell '
            'table:number-columns-repeated="16384" office:value-type="string"><text:p>x</text:p>'
            '</table:table-cell></table:table-row>')
    write_ods(at("wide_filled_rows.ods"), ODS_HEAD + wide * 100 + ODS_TAIL)
    content = "".join('<row r="%d"><c r="A%d" t="inlineStr"><is><t>M%d</t></is></c></row>'
                      % (r, r, r) for r in range(3, 103))
    merges = '<mergeCell ref="A1:SR1048576"/>' * 20000
    write_xlsx(at("merge_bomb.xlsx"),
               sheet(HEADER_ROWS + content).replace(
                   "</sheetData>", "</sheetData><mergeCells>%s</mergeCells>" % merges))
    # Random words between the counted spaces, so that it passes the ratio check.
    words = random.Random(1)
    spaces_cell = ('<table:table-cell office:value-type="string"><text:p>A'
                   + "".join('<text:s text:c="1000"/>%08x' % words.getrandbits(32)
                             for _ in range(100000)) + 'B</text:p></table:table-cell>')
    write_ods(at("space_bomb.ods"),
              ODS_HEAD + '<table:table-row><table:table-cell office:value-type="string">'
              '<text:p>Name</text:p></table:table-cell><table:table-cell office:value-type='
              '"string"><text:p>Geburtstag</text:p></table:table-cell></table:table-row>'
              '<table:table-row>' + spaces_cell + '<table:table-cell office:value-type="string">'
              '<text:p>05.03.1985</text:p></table:table-cell></table:table-row>' + ODS_TAIL)
    with zipfile.ZipFile(at("text.odt"), "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.text")
        z.writestr("content.xml", "<office:document-content/>")
    with zipfile.ZipFile(at("other.zip"), "w") as z:
        z.writestr("readme.txt", "kein Tabellendokument")
    open(at("damaged.xlsx"), "wb").write(open(at("deep.xlsx"), "rb").read()[:300])


def inspect(path):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    cells = []
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is None:
                continue
            value = cell.value
            if isinstance(value, datetime.datetime):
                value = value.strftime("%d.%m.%Y")
            cells.append({"ref": cell.coordinate, "value": value, "type": cell.data_type,
                          "format": cell.number_format, "is_date": cell.is_date})
    widths = {key: dim.width for key, dim in ws.column_dimensions.items()}
    print(json.dumps({
        "sheets": wb.sheetnames, "cells": cells, "freeze": ws.freeze_panes,
        "filter": ws.auto_filter.ref, "widths": widths, "title": wb.properties.title,
        "creator": wb.properties.creator,
        "created": wb.properties.created.isoformat() if wb.properties.created else None,
    }))


if __name__ == "__main__":
    command, target = sys.argv[1], sys.argv[2]
    {"openpyxl": openpyxl_workbook, "epoch1904": epoch1904, "odf": odf_document,
     "hostile": hostile, "inspect": inspect}[command](target)
