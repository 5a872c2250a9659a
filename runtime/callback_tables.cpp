// The nine static callback tables handed to managed code at start-up, and the table of tables.
#include "callback_tables.h"

#include "bytes_conv.h"
#include "datetime_conv.h"
#include "decimal_conv.h"
#include "number_conv.h"
#include "pyobj_callbacks.h"
#include "rawio_callbacks.h"
#include "string_conv.h"

// A table entry: managed code calls it, so it must not let a C++ exception escape (a function that is not
// noexcept fails to compile here).
template <class R, class... A>
int noexcept_entry(R (*)(A...) noexcept);
#define ENTRY(fn) (static_cast<void>(sizeof(noexcept_entry(&fn))), reinterpret_cast<void*>(&fn))

void* const m_py_read_callbacks[11] = {
    ENTRY(fn_read_py_string),        ENTRY(fn_read_py_bool),          ENTRY(fn_read_py_vers_long),
    ENTRY(fn_read_py_double),        ENTRY(fn_read_py_decimal),       ENTRY(fn_read_py_decimal_tuple),
    ENTRY(fn_read_py_vers_datetime), ENTRY(fn_read_py_vers_date),     ENTRY(fn_read_py_vers_time),
    ENTRY(fn_read_py_datetimedelta), ENTRY(fn_read_py_guid),
};

void* const m_py_write_callbacks[14] = {
    ENTRY(fn_write_py_tpo),          ENTRY(fn_write_py_bool),
    ENTRY(fn_write_py_long),         ENTRY(fn_write_py_ulong),
    ENTRY(fn_write_py_longlong),     ENTRY(fn_write_py_ulonglong),
    ENTRY(fn_write_py_double),       ENTRY(fn_write_py_decimal),
    ENTRY(fn_write_py_date_time),    ENTRY(fn_write_py_date_time_offset),
    ENTRY(fn_write_py_datetimedelta), ENTRY(fn_write_py_timezone),
    ENTRY(fn_write_py_guid),         ENTRY(fn_write_py_char),
};

void* const m_py_buffer_callbacks[4] = {
    ENTRY(fn_get_sizeof_py_byffer),
    ENTRY(fn_create_py_byffer),
    ENTRY(fn_read_py_buffer_view),
    ENTRY(fn_release_py_buffer),
};

void* const m_py_tpo_api_callbacks[1] = {ENTRY(fn_try_write_py_tpo)};

void* const m_py_iter_callbacks[1] = {ENTRY(fn_clbk_iter_next)};

void* const m_py_ucol_callbacks[11] = {
    ENTRY(fn_clbk_ucol_list_length),      ENTRY(fn_clbk_ucol_list_longlength),
    ENTRY(fn_clbk_ucol_remove_at),        ENTRY(fn_clbk_ucol_clear),
    ENTRY(fn_clbk_ucol_sequence_length),  ENTRY(fn_clbk_ucol_sequence_longlength),
    ENTRY(fn_clbk_ucol_get_enumerator),   ENTRY(fn_clbk_ucol_object_length),
    ENTRY(fn_clbk_ucol_create_fast_list), ENTRY(fn_clbk_ucol_create_fast_longlist),
    ENTRY(fn_clbk_ucol_get_unicode_bytes),
};

void* const m_py_olist_callbacks[11] = {
    ENTRY(fn_clbk_olist_get_item),         ENTRY(fn_clbk_olist_set_item),
    ENTRY(fn_clbk_olist_add),              ENTRY(fn_clbk_olist_insert),
    ENTRY(fn_clbk_olist_remove),           ENTRY(fn_clbk_olist_contains),
    ENTRY(fn_clbk_olist_index_of),         ENTRY(fn_clbk_olist_set_fast_item),
    ENTRY(fn_clbk_olist_write_clr_ilist),  ENTRY(fn_clbk_olist_write_clr_arrlist),
    ENTRY(fn_clbk_olist_write_clr_array),
};

void* const m_py_oseq_callbacks[3] = {
    ENTRY(fn_clbk_oseq_get_item),
    ENTRY(fn_clbk_oseq_contains),
    ENTRY(fn_clbk_oseq_index_of),
};

void* const m_py_rawio_callbacks[13] = {
    ENTRY(fn_clbk_rawio_write),    ENTRY(fn_clbk_rawio_write_byte), ENTRY(fn_clbk_rawio_read),
    ENTRY(fn_clbk_rawio_readbyte), ENTRY(fn_clbk_rawio_seek),       ENTRY(fn_clbk_rawio_truncate),
    ENTRY(fn_clbk_rawio_flush),    ENTRY(fn_clbk_rawio_close),      ENTRY(fn_clbk_rawio_readable),
    ENTRY(fn_clbk_rawio_writable), ENTRY(fn_clbk_rawio_seekable),   ENTRY(fn_clbk_rawio_tell),
    ENTRY(fn_clbk_rawio_length),
};
#undef ENTRY

// The managed side takes the tables as void**; they are never written through.
void** m_all_py_wrapper_callbacks[9] = {
    const_cast<void**>(m_py_read_callbacks),  const_cast<void**>(m_py_write_callbacks),
    const_cast<void**>(m_py_buffer_callbacks), const_cast<void**>(m_py_tpo_api_callbacks),
    const_cast<void**>(m_py_iter_callbacks),  const_cast<void**>(m_py_ucol_callbacks),
    const_cast<void**>(m_py_olist_callbacks), const_cast<void**>(m_py_oseq_callbacks),
    const_cast<void**>(m_py_rawio_callbacks),
};

void*** get_all_py_wrapper_callbacks() { return m_all_py_wrapper_callbacks; }
