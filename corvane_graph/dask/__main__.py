"""``python -m corvane_graph.dask EDGES OUT``: see ``--help``."""

import sys

# The command lives in the package, not here: the tasks pickled for the
# workers must name functions the workers can import.
from corvane_graph.dask._cli import main

if __name__ == "__main__":
    sys.exit(main())
