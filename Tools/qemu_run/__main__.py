"""python3 Tools/qemu_run [SCENARIO] [options]: see cli.py."""

import sys

from cli import main

sys.exit(main(sys.argv[1:]))
