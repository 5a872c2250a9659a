// The section of the code a loop over a managed collection runs at every item (an enumerator's step, a
// read by index, the number an item is written into). The link keeps it whole, at a fixed place in a page
// of its own (item_path.ld.in): where such code lies within its page decides how the processor's branch and
// instruction caches hold it, and an unrelated change elsewhere in the library, moving it by a few bytes,
// cost a step up to half its time. GCC leaves a template's function in a section of its own whatever the
// attribute says; the script names those on the loops' path by their sections.
#pragma once

#define BRIMLE_ITEM_PATH __attribute__((section(".text.item_path")))
