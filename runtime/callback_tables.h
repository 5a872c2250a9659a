// The table of the nine static callback tables handed to managed code at start-up.
#pragma once

// Order: read, write, buffer, type-object, iterator, collection, list, sequence, raw I/O.
extern void** m_all_py_wrapper_callbacks[9];
