// The nine static callback tables handed to managed code at start-up, and the table of tables.
// The managed side relies on the order of the tables and of the entries in each.
#pragma once

extern void* const m_py_read_callbacks[11];
extern void* const m_py_write_callbacks[14];
extern void* const m_py_buffer_callbacks[4];
extern void* const m_py_tpo_api_callbacks[1];
extern void* const m_py_iter_callbacks[1];
extern void* const m_py_ucol_callbacks[11];
extern void* const m_py_olist_callbacks[11];
extern void* const m_py_oseq_callbacks[3];
extern void* const m_py_rawio_callbacks[13];

// Order: read, write, buffer, type-object, iterator, collection, list, sequence, raw I/O.
extern void** m_all_py_wrapper_callbacks[9];
void*** get_all_py_wrapper_callbacks();
