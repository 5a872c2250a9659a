# The freezing tool's hook for brimle.trondelmique: a native module that needs no library, data file or hidden import.
binaries: list[tuple[str, str]] = []
datas: list[tuple[str, str]] = []
hiddenimports: list[str] = []
