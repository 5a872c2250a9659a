// The refusal list of an overload set: when every overload refused a call, the ones the dispatcher skipped
// without a parse are parsed here, from the set's table, for the parser's own messages; and the parser's
// message for a call that a single parameter list does not take. Cold: only a refused call gets here.
#include <array>
#include "../host/errors.h"
#include <new>
#include <tuple>
#include <utility>

#include "bytes_conv.h"
#include "contract.h"

namespace {

// The variable one parameter's converter fills, made as the dispatcher declares it and released after
// the parse.
class ParsedVariable {
public:
    ParsedVariable() = default;
    ParsedVariable(const ParsedVariable&) = delete;
    ParsedVariable& operator=(const ParsedVariable&) = delete;
    ~ParsedVariable() {
        if (builder_ != nullptr) builder_->~PyBytesArgBuilder();
    }

    // The converter to pass and its target.
    std::pair<PyConverter, void*> make(const PyParamParse& param) {
        switch (param.store) {
            case PyParamStore::bytes:
                builder_ = new (builder_storage_) PyBytesArgBuilder();
                return {param.convert, builder_};
            case PyParamStore::by_ref:
                by_ref_ = PyParamByRef{nullptr, param.convert, value_};
                return {BRIMLE_ERASED_CONVERTER(fn_conv_py_parbyref_to_clr_parbyref), &by_ref_};
            case PyParamStore::value:
                break;
        }
        return {param.convert, value_};
    }

private:
    alignas(16) unsigned char value_[16] = {};
    PyParamByRef by_ref_{nullptr, nullptr, nullptr};
    alignas(PyBytesArgBuilder) unsigned char builder_storage_[sizeof(PyBytesArgBuilder)];
    PyBytesArgBuilder* builder_ = nullptr;
};

// "O&" for each parameter: the tail of the longest such format.
constexpr char kFormats[] = "O&O&O&O&O&O&O&O&O&O&O&O&";
static_assert(sizeof(kFormats) == 2 * kMostOverloadParams + 1);

template <size_t... I>
int parse_arity(PyObject* args, PyObject* kwds, char** kwlist, const PyParamParse* params, ParsedVariable* vars,
                std::index_sequence<I...>) {
    constexpr size_t n = sizeof...(I);
    auto pairs = std::tuple_cat(std::tuple<PyConverter, void*>(vars[I].make(params[I]))...);
    return std::apply(
        [&](auto... pass) {
            return PyArg_ParseTupleAndKeywords(args, kwds, kFormats + 2 * (kMostOverloadParams - n), kwlist, pass...);
        },
        pairs);
}

using Parse = int (*)(PyObject*, PyObject*, char**, const PyParamParse*, ParsedVariable*);

template <size_t... A>
constexpr std::array<Parse, sizeof...(A)> parsers(std::index_sequence<A...>) {
    return {[](PyObject* args, PyObject* kwds, char** kwlist, const PyParamParse* params, ParsedVariable* vars) {
        return parse_arity(args, kwds, kwlist, params, vars, std::make_index_sequence<A>());
    }...};
}

// The parse of one parameter list, as the dispatcher once made it: 1 when it took the arguments, 0 when it
// refused them (the parser's error set), -1 when the row is beyond what the refusal parse holds.
int parse(PyObject* args, PyObject* kwds, const PyOverloadParse& o) {
    static constexpr auto by_arity = parsers(std::make_index_sequence<kMostOverloadParams + 1>());
    const size_t arity = o.params.size();
    if (o.own || arity > kMostOverloadParams || o.names.size() != arity) return -1;
    char* kwlist[kMostOverloadParams + 1] = {};
    for (size_t i = 0; i < arity; ++i) kwlist[i] = const_cast<char*>(o.names.begin()[i]);  // it writes none
    ParsedVariable vars[kMostOverloadParams];
    return by_arity[arity](args, kwds, kwlist, o.params.begin(), vars) != 0 ? 1 : 0;
}

}  // namespace

PyObject* fn_raise_refused_overloads(PyObject** saved, size_t count, PyCallArgs& call,
                                     const PyOverloadParse* overloads) {
    PyObject *args, *kwds;
    if (!call.unpack(&args, &kwds)) return nullptr;
    for (size_t k = 0; k < count; ++k) {
        if (saved[k] != nullptr) continue;
        const PyOverloadParse& o = overloads[k];
        int parsed = parse(args, kwds, o);
        if (parsed < 0) {
            PyShlErr_BrokenInvariant("overload dispatch", "an overload without a refusal parse saved no error");
        } else if (parsed > 0) {
            PyShlErr_BrokenInvariant("overload dispatch", "a skipped overload parsed");
        }
        saved[k] = fn_fetch_parse_error();
    }
    return fn_raise_overload_errors(saved, count);
}

PyObject* fn_refuse_call(PyCallArgs& call, const PyOverloadParse& o) {
    PyObject *args, *kwds;
    if (!call.unpack(&args, &kwds)) return nullptr;
    int parsed = parse(args, kwds, o);
    if (parsed < 0) return PyShlErr_BrokenInvariant("call parse", "a parameter list beyond the refusal parse");
    if (parsed > 0) return PyShlErr_BrokenInvariant("call parse", "a call the parameter list refused parsed");
    return nullptr;
}

void fn_refused_unspecified(int position) noexcept {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "argument %d (unspecified)", position);
}
