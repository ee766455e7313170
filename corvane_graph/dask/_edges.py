"""Edge files (DIMACS .gr, Parquet, CSV) read into arrays for `corvane_graph.Graph`.

Every line is checked: a malformed one is refused with the file's name and
its line number, never skipped or joined with the next, and a file without
edges is refused unless it says it has none (a ``.gr`` problem line of 0 arcs).
"""

from __future__ import annotations

import re
from collections.abc import Callable
from typing import Any

import numpy as np

_INTEGER = re.compile(rb"[+-]?\d+")
_BOM = b"\xef\xbb\xbf"


class EdgeFileError(ValueError):
    """A malformed or empty edge file; the message names the file and the line."""


def read_edges(path: str) -> tuple[np.ndarray, np.ndarray, np.ndarray | None]:
    """(u, v, weight) of an edge file: DIMACS ``.gr`` (arcs ``a U V W``), Parquet or CSV.

    In a ``.gr`` file, fields are separated by spaces or tabs; ``c`` lines are
    comments, one ``p sp NODES ARCS`` line may give the number of arcs (then
    checked), and every ``a U V W`` line is an arc with integer ends and a
    real weight. In a Parquet or CSV file (``.csv``, ``.tsv``, ``.txt``), the
    first two columns are the ends (integers) and a third, if present, the
    weight; a CSV file may start with a header line or not (a first line whose
    first two fields are not numbers). A UTF-8 byte order mark is skipped.
    Local paths or fsspec URLs; ``.gz`` files are read through gzip.

    Raises ``EdgeFileError`` (a ``ValueError``) naming the file and line for
    a malformed line, and for a file with no edges, unless a ``.gr`` problem
    line says 0 arcs (then the arrays are empty).
    """
    import fsspec

    name = path.lower().removesuffix(".gz")
    if name.endswith(".gr"):
        with fsspec.open(path, "rb", compression="infer") as stream:
            return _read_gr(path, stream.read().removeprefix(_BOM))
    if name.endswith((".parquet", ".pq")):
        import pyarrow.parquet as pq

        with fsspec.open(path, "rb") as stream:
            table = pq.read_table(stream)
        return _columns(path, table)
    if name.endswith((".csv", ".tsv", ".txt")):
        with fsspec.open(path, "rb", compression="infer") as stream:
            data = stream.read().removeprefix(_BOM)
        return _read_csv(path, data, "\t" if name.endswith(".tsv") else ",")
    raise EdgeFileError(f"{path}: unknown edge file type (expected .gr, .parquet or .csv)")


def _read_gr(path: str, data: bytes) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The arcs of a DIMACS file, line by line."""
    fields: list[bytes] = []
    lines: list[int] = []
    declared: tuple[int, int] | None = None
    for number, line in enumerate(data.splitlines(), 1):
        tokens = line.split()
        if not tokens or tokens[0] == b"c":
            continue
        if tokens[0] == b"a":
            if len(tokens) != 4:
                raise EdgeFileError(f"{path}, line {number}: an arc line is 'a U V WEIGHT' (4 fields), "
                                    f"not {len(tokens)} fields: {_shown(line)}")
            fields += tokens[1:]
            lines.append(number)
        elif tokens[0] == b"p":
            if declared is not None:
                raise EdgeFileError(f"{path}, line {number}: a second problem line")
            if len(tokens) != 4 or not (_INTEGER.fullmatch(tokens[2]) and _INTEGER.fullmatch(tokens[3])):
                raise EdgeFileError(f"{path}, line {number}: a problem line is 'p sp NODES ARCS', "
                                    f"not {_shown(line)}")
            declared = (number, int(tokens[3]))
        else:
            raise EdgeFileError(f"{path}, line {number}: a line starts with 'a' (arc), 'c' (comment) or "
                                f"'p' (problem), not {_shown(line)}")
    table = np.array(fields, dtype=object).reshape(-1, 3)

    def where(i: int) -> str:
        return f"line {lines[i]}"

    u = _integers(path, table[:, 0], where)
    v = _integers(path, table[:, 1], where)
    weight = _reals(path, table[:, 2], where)
    if declared is not None and declared[1] != len(u):
        raise EdgeFileError(f"{path}, line {declared[0]}: the problem line says {declared[1]:,} arcs, "
                            f"the file holds {len(u):,}")
    if len(u) == 0 and declared is None:
        raise EdgeFileError(f"{path}: no arc lines ('a U V WEIGHT'){' (the file is empty)' if not data.strip() else ''}")
    return u, v, weight


def _integers(path: str, tokens: np.ndarray, where: Callable[[int], str]) -> np.ndarray:
    """Node ids from their text (the graph checks their range)."""
    if all(_INTEGER.fullmatch(token) for token in tokens[:1]) and not _grouped(tokens):
        try:  # the common case at numpy's speed; the slow scan below only to name a bad line
            return np.asarray(tokens, dtype=np.bytes_).astype(np.int64)
        except (ValueError, OverflowError):
            pass
    for i, token in enumerate(tokens):
        if not _INTEGER.fullmatch(token):
            raise EdgeFileError(f"{path}, {where(i)}: node id {_shown(token)} is not an integer")
        if not -2**63 <= int(token) < 2**63:
            raise EdgeFileError(f"{path}, {where(i)}: node id {_shown(token)} is out of range")
    return np.array([int(token) for token in tokens], dtype=np.int64)


def _reals(path: str, tokens: np.ndarray, where: Callable[[int], str]) -> np.ndarray:
    """Weights from their text (the graph refuses negative and NaN ones, naming the edge)."""
    if not _grouped(tokens):
        try:
            return np.asarray(tokens, dtype=np.bytes_).astype(np.float64)
        except ValueError:
            pass
    values = np.empty(len(tokens), dtype=np.float64)
    for i, token in enumerate(tokens):
        try:
            if b"_" in token:
                raise ValueError(token)
            values[i] = float(token)
        except ValueError:
            raise EdgeFileError(f"{path}, {where(i)}: weight {_shown(token)} is not a number") from None
    return values


def _grouped(tokens: np.ndarray) -> bool:
    """Whether a token holds a '_', which Python's int and float (and numpy's parsing) take
    as a digit separator ('1_0' is 10) where an edge file has no such thing."""
    return b"_" in b"".join(tokens.tolist())


def _shown(text: bytes) -> str:
    shown = text.decode(errors="replace").strip()
    return repr(shown if len(shown) <= 60 else shown[:57] + "...")


def _read_csv(path: str, data: bytes, delimiter: str) -> tuple[np.ndarray, np.ndarray, np.ndarray | None]:
    import pyarrow as pa
    import pyarrow.csv as pcsv

    if not data.strip():
        raise EdgeFileError(f"{path}: the file is empty")
    blank = data[:len(data) - len(data.lstrip(b"\r\n"))]
    first = data[len(blank):].split(b"\n", 1)[0].rstrip(b"\r")
    # A header names the ends; a first line whose ends are numbers is an edge, checked as any other.
    header = not all(_is_number(field.strip().strip(b'"')) for field in first.split(delimiter.encode())[:2])
    width = len(first.split(delimiter.encode()))
    bad_rows: list[Any] = []

    def refuse(row: Any) -> str:
        bad_rows.append(row)
        return "error"

    names = [f"column {i + 1}" for i in range(width)]
    try:
        table = pcsv.read_csv(
            pa.BufferReader(data),
            read_options=pcsv.ReadOptions(column_names=names, skip_rows=_lines(blank) + 1 if header else 0, use_threads=False),
            parse_options=pcsv.ParseOptions(delimiter=delimiter, invalid_row_handler=refuse),
            convert_options=pcsv.ConvertOptions(column_types=dict.fromkeys(names, pa.string())))
    except pa.ArrowInvalid as error:
        if bad_rows:
            row = bad_rows[0]
            line = _physical_line(data, row.number)
            raise EdgeFileError(f"{path}, line {line}: expected {row.expected_columns} fields, "
                                f"found {row.actual_columns}: {_shown(row.text.encode())}") from None
        raise EdgeFileError(f"{path}: {error}") from None
    def where(row: int) -> str:  # counted only for a message
        return f"line {_physical_line(data, row + 1 + header)}"

    return _columns(path, table, where, header_only=header)


def _lines(text: bytes) -> int:
    """Lines in `text` ending in \n, \r or \r\n (blank lines skipped before a header count as rows there)."""
    return text.count(b"\n") + text.count(b"\r") - text.count(b"\r\n")


def _physical_line(data: bytes, row: int) -> int:
    """The line number of the `row`-th non-empty line (1-based), as the CSV reader counts rows."""
    seen = 0
    for number, line in enumerate(data.splitlines(), 1):
        if line.strip(b"\r"):
            seen += 1
            if seen == row:
                return number
    return seen


def _columns(path: str, table: Any, where: Callable[[int], str] | None = None,
             header_only: bool = False) -> tuple[np.ndarray, np.ndarray, np.ndarray | None]:
    """(u, v, weight) from a table's first three columns, each value checked."""
    import pyarrow as pa
    import pyarrow.compute as pc

    if table.num_columns < 2:
        raise EdgeFileError(f"{path}: an edge list needs at least two columns, found {table.num_columns}")
    if table.num_rows == 0:
        raise EdgeFileError(f"{path}: no edges{' (a header line only)' if header_only else ''}")

    if where is None:
        def where(i: int) -> str:
            return f"row {i + 1}"

    out = []
    for index in range(min(3, table.num_columns)):
        column = table.column(index).combine_chunks()
        if column.null_count:
            first = int(np.argmax(np.asarray(column.is_null())))
            raise EdgeFileError(f"{path}, {where(first)}: column {index + 1} is empty")
        if pa.types.is_string(column.type) or pa.types.is_large_string(column.type):
            trimmed = pc.utf8_trim_whitespace(column)
            try:  # the common case at Arrow's speed; the checks below only to name a bad line
                out.append(pc.cast(trimmed, pa.int64() if index < 2 else pa.float64()).to_numpy())
                continue
            except pa.ArrowInvalid:
                pass
            tokens = np.array([text.encode() for text in trimmed.to_pylist()], dtype=object)
            out.append(_integers(path, tokens, where) if index < 2 else _reals(path, tokens, where))
            continue
        values = column.to_numpy(zero_copy_only=False)
        if index < 2 and values.dtype.kind not in "iu":
            if values.dtype.kind != "f":
                raise EdgeFileError(f"{path}: column {index + 1} holds {column.type}, not integer node ids")
            bad = ~np.isfinite(values) | (values != np.round(values))
            if bad.any():
                first = int(np.argmax(bad))
                raise EdgeFileError(f"{path}, {where(first)}: node id {values[first]!r} is not an integer")
            huge = np.abs(values) >= 2.0**63  # would wrap to -2**63 in int64
            if huge.any():
                first = int(np.argmax(huge))
                raise EdgeFileError(f"{path}, {where(first)}: node id {float(values[first])!r} is out of range")
            values = values.astype(np.int64)
        elif index == 2:
            if values.dtype.kind not in "iuf":
                raise EdgeFileError(f"{path}: column 3 holds {column.type}, not weights")
            values = values.astype(np.float64)
        out.append(values)
    return out[0], out[1], out[2] if len(out) > 2 else None


def _is_number(text: bytes) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True
