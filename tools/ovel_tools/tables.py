"""The tools' own tables, written as Markdown from one description of their columns: a list of
(heading, alignment "left", "centre" or "right", the cell of a row as a string)."""


def _cells(columns, rows):
    return [[cell(row) for _, _, cell in columns] for row in rows]


def markdown(columns, rows):
    """The rows as a Markdown table."""
    rule = {"right": "--:", "left": ":--", "centre": ":-:"}
    lines = ["| " + " | ".join(heading for heading, _, _ in columns) + " |",
             "|" + "|".join(rule[align] for _, align, _ in columns) + "|"]
    lines += ["| " + " | ".join(cells) + " |" for cells in _cells(columns, rows)]
    return "\n".join(lines)
