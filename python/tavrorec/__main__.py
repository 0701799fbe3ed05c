"""python -m tavrorec ARGS...: the tavrorec command-line tool (see _cli)."""

import sys

from ._cli import main

sys.exit(main())
