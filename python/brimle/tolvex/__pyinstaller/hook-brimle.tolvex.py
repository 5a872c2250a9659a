# The freezing tool's hook for brimle.tolvex: a native module that imports io by name.
binaries = []
datas = []
hiddenimports = ["io"]
