"""Edge files (DIMACS .gr, Parquet, CSV) read into arrays for `corvane_graph.Graph`."""

from __future__ import annotations

from typing import Any

import numpy as np


def read_edges(path: str) -> tuple[np.ndarray, np.ndarray, np.ndarray | None]:
    """(u, v, weight) of an edge file: DIMACS ``.gr`` (arcs ``a U V W``), Parquet or CSV.

    In a Parquet or CSV file the first two columns are the ends and a third,
    if present, the weight (a CSV file may have a header line or not). Local
    paths or fsspec URLs; ``.gz`` files are read through gzip.
    """
    import fsspec

    name = path.lower().removesuffix(".gz")
    if name.endswith(".gr"):
        with fsspec.open(path, "rt", compression="infer", encoding="ascii") as lines:
            arcs = [line[2:] for line in lines if line.startswith("a ")]
        values = np.array(" ".join(arcs).split(), dtype=np.float64).reshape(-1, 3)
        return values[:, 0].astype(np.int64), values[:, 1].astype(np.int64), values[:, 2]
    if name.endswith((".parquet", ".pq")):
        import pyarrow.parquet as pq

        with fsspec.open(path, "rb") as stream:
            table = pq.read_table(stream)
    elif name.endswith((".csv", ".tsv", ".txt")):
        import pyarrow.csv as pcsv

        delimiter = "\t" if name.endswith(".tsv") else ","
        with fsspec.open(path, "rb", compression="infer") as stream:
            data = stream.read()
        options = pcsv.ParseOptions(delimiter=delimiter)
        table = pcsv.read_csv(_buffer(data), parse_options=options)
        if all(_is_number(column) for column in table.column_names):  # no header line
            table = pcsv.read_csv(_buffer(data), parse_options=options,
                                  read_options=pcsv.ReadOptions(autogenerate_column_names=True))
    else:
        raise ValueError(f"{path}: unknown edge file type (expected .gr, .parquet or .csv)")
    if table.num_columns < 2:
        raise ValueError(f"{path}: an edge list needs at least two columns, found {table.num_columns}")
    u, v = (table.column(i).to_numpy() for i in (0, 1))
    weight = table.column(2).to_numpy().astype(np.float64) if table.num_columns > 2 else None
    return u, v, weight


def _buffer(data: bytes) -> Any:
    import pyarrow as pa

    return pa.BufferReader(data)


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True
