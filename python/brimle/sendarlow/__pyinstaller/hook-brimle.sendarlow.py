# The freezing tool's hook for brimle.sendarlow: a native module that needs no library, data file or hidden import.
binaries = []
datas = []
hiddenimports = []
