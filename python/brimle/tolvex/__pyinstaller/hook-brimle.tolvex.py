# The freezing tool's hook for brimle.tolvex: a native module that imports io by name.
binaries: list[tuple[str, str]] = []
datas: list[tuple[str, str]] = []
hiddenimports: list[str] = ["io"]
