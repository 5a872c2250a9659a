"""Runs the generator: python3 codegen/brimlegen --api DIR --out DIR ..."""

import os
import sys

if __package__ in (None, ""):  # run as a folder: make the package importable by its name
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from brimlegen.driver import main
else:
    from .driver import main

sys.exit(main())
