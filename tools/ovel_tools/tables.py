"""The tools' own tables, written from one description of their columns: a list of (heading,
alignment "left", "centre" or "right", the cell of a row as a string)."""


def _cells(columns, rows):
    return [[cell(row) for _, _, cell in columns] for row in rows]


def markdown(columns, rows):
    """The rows as a Markdown table."""
    rule = {"right": "--:", "left": ":--", "centre": ":-:"}
    lines = ["| " + " | ".join(heading for heading, _, _ in columns) + " |",
             "|" + "|".join(rule[align] for _, align, _ in columns) + "|"]
    lines += ["| " + " | ".join(cells) + " |" for cells in _cells(columns, rows)]
    return "\n".join(lines)


def text(columns, rows):
    """The rows as plain text, each column as wide as its widest cell, two spaces apart."""
    body = _cells(columns, rows)
    headings = [heading for heading, _, _ in columns]
    widths = [max(len(c) for c in column) for column in zip(headings, *body)]

    def line(cells):
        placed = {"right": str.rjust, "left": str.ljust, "centre": str.center}
        return "  ".join(placed[align](c, w)
                         for c, w, (_, align, _) in zip(cells, widths, columns)).rstrip()

    return "\n".join(line(cells) for cells in [headings, *body]) + "\n"
