"""Imports brimle.psd and prints its version and the oldest version it is compatible with."""

import brimle.psd as psd

print(f"brimle.psd {psd.VERSION} (compatible back to {psd._BACKWARD_COMPATIBILITY_THRESHOLD})")
