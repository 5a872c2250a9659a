"""The binding table of every managed type the module binds, as JSON for the binding check."""

from __future__ import annotations

import json


def binding_dump(model):
    """{managed type name: {"members": [names in binding order]}} of the described types."""
    dump = {t.wrapper: {"members": model.binding(t)} for t in model.types.values()}
    return json.dumps(dump, indent=1, sort_keys=True) + "\n"
