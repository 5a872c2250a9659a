# The freezing tool's hook for brimle.trondelmique: a native module that needs no library, data file or hidden import.
binaries = []
datas = []
hiddenimports = []
