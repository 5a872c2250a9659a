# The freezing tool's hook for brimle.psd: the stand-in platform's runtime and assembly and what the native module imports.
import os

from PyInstaller.utils.hooks import collect_dynamic_libs, get_package_paths

_, _package = get_package_paths("brimle")

# The runtime folder's libraries (libcoreclr.so, libbrimle.embed.coreclrwrap.so) match the tool's library
# patterns and land in the same folders of the frozen tree, where the package glue points the host; the
# interop assembly's name matches none of them, so it is named.
binaries = collect_dynamic_libs("brimle") + [
    (os.path.join(_package, "assemblies", "psd", "WrpInterop.Brimle.PSD.so"), os.path.join("brimle", "assemblies", "psd")),
]

# The package loads no data files: the host finds the runtime and the assembly by their folders alone.
datas = []

# The native module imports its sibling modules and these standard modules by name, where the tool's import
# analysis cannot see them.
hiddenimports = ["brimle.sendarlow", "brimle.trondelmique", "brimle.ruvo", "brimle.tolvex",
                 "datetime", "decimal", "enum", "io", "os.path", "traceback", "uuid"]
