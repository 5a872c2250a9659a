"""The brimle family of packages: brimle.psd and its sibling modules."""

import importlib.abc
import importlib.machinery
import os
import sys
import types

_HERE = os.path.dirname(os.path.abspath(__file__))

# The runtime host looks for the runtime and the managed assemblies through these variables;
# point them at this package's own folders unless the user chose others.
os.environ.setdefault("NETCORE_WRAPPER_NETCORE_DIR_brimle", os.path.join(_HERE, "runtime"))
os.environ.setdefault("NETCORE_WRAPPER_ASSEMBLY_DIR_brimle", os.path.join(_HERE, "assemblies"))


class _ExistingModuleLoader(importlib.abc.Loader):
    """Hands the import system a module object that already exists."""

    def __init__(self, module):
        self._module = module

    def create_module(self, spec):
        return self._module

    def exec_module(self, module):
        pass


class _SubmoduleFinder(importlib.abc.MetaPathFinder):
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
        # Every namespace may have children: a package spec gives the module an (empty) __path__
        # when it has none, so that deeper imports pass through it.
        return importlib.machinery.ModuleSpec(fullname, _ExistingModuleLoader(node), is_package=True)


if not any(isinstance(f, _SubmoduleFinder) for f in sys.meta_path):
    sys.meta_path.append(_SubmoduleFinder())
