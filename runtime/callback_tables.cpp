// The table of the nine static callback tables handed to managed code at start-up.
#include "callback_tables.h"

// A slot stays null until its table exists; the managed side treats a null table as absent.
void** m_all_py_wrapper_callbacks[9] = {};
