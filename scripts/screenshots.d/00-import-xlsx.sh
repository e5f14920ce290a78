# A club's workbook as Excel keeps it for the import preview: two sheets, date cells, a
# birthday as a serial in a General cell, a group merged over two rows.
mkdir -p "$data"
/usr/bin/python3 - "$data/mitglieder.xlsx" <<'PY'
import datetime, sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Mitglieder"
ws.append(["Vorname", "Nachname", "E-Mail", "Geburtsdatum", "Abteilung", "Aktiv"])
rows = [("Karl", "Becker", "karl.becker@example.org", datetime.date(1985, 3, 5), "Chor", True),
        ("Mia", "Schulz", "mia.schulz@example.org", datetime.date(1992, 9, 7), None, True),
        ("Otto", "Wagner", None, 32437, "Vorstand", False),
        ("Ida", "Fischer", "ida.fischer@example.org", "12.12.", "Jugend", True)]
for row in rows:
    ws.append(list(row))
for cell in ("D2", "D3"):
    ws[cell].number_format = "DD.MM.YYYY"
ws.merge_cells("E2:E3")
second = wb.create_sheet("Vorstand")
second.append(["Name", "Geburtstag"])
second.append(["Gerda Vorsitz", datetime.date(1960, 1, 2)])
wb.save(sys.argv[1])
PY
