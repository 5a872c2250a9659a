"""The brimle family of packages: brimle.psd and its sibling modules."""

import importlib.machinery
import os
import sys
import types

_HERE = os.path.dirname(os.path.abspath(__file__))

# The runtime host looks for the runtime and the managed assemblies through these variables;
# point them at this package's own folders unless the user chose others.
os.environ.setdefault("NETCORE_WRAPPER_NETCORE_DIR_brimle", os.path.join(_HERE, "runtime"))
os.environ.setdefault("NETCORE_WRAPPER_ASSEMBLY_DIR_brimle", os.path.join(_HERE, "assemblies"))


# The finder and the loader are plain classes: the import system needs only their methods, and the
# abstract bases would import much of the standard library with them.
class _ExistingModuleLoader:
    """Hands the import system a module object that already exists."""

    def __init__(self, module):
        self._module = module

    def create_module(self, spec):
        return self._module

    def exec_module(self, module):
        pass


class _SubmoduleFinder:
    """Resolves ``brimle.psd.<path>`` by walking the attributes of the built package module,
    whose submodules are attributes only and are not entered in ``sys.modules``."""

    _ROOT = "brimle.psd"

    def find_spec(self, fullname, path=None, target=None):
        if not fullname.startswith(self._ROOT + "."):
            return None
        root = sys.modules.get(self._ROOT)
        if root is None:
            return None
        node = root
        for part in fullname[len(self._ROOT) + 1:].split("."):
            node = getattr(node, part, None)
            if not isinstance(node, types.ModuleType):
                return None
        # A namespace with children is imported as a package (deeper imports pass through it);
        # a leaf stays a plain module.
        has_children = hasattr(node, "__path__") or any(
            isinstance(v, types.ModuleType) for v in vars(node).values())
        return importlib.machinery.ModuleSpec(fullname, _ExistingModuleLoader(node), is_package=has_children)


if not any(isinstance(f, _SubmoduleFinder) for f in sys.meta_path):
    sys.meta_path.append(_SubmoduleFinder())
