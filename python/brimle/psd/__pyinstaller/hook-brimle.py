# The freezing tool's hook for the package glue brimle: its imports are plain ones, which the tool's analysis sees.

# The glue's namespace finder answers the imports of brimle.psd's submodules from the built module at run
# time: the tool finds no files for them, and none are needed.
binaries: list[tuple[str, str]] = []
datas: list[tuple[str, str]] = []
hiddenimports: list[str] = []
