"""python3 Tools/fvtool list|depex|ffs|insert ...: see cli.py."""

import sys

from cli import main

sys.exit(main())
