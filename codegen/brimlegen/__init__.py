"""Generator of the wrapper code of brimle.psd from the interface descriptions under api/.

    python3 codegen/brimlegen --api DIR --out DIR [--behaviours DIR [--hooks NAMESPACE]] [--generic FILE]
                              [--dump FILE] [--list]

Reads every *.api file below --api, validates the descriptions and writes, below --out:
  api/<module>.cpp        the module's binding singletons, validity states, type objects, members,
                          converters, casting services and module initialiser; a module described in
                          several files has one unit per file instead, api/<module>.<part>.cpp (the
                          file's name without the module's), and its initialiser alone in api/<module>.cpp,
                          so that a changed description rebuilds only the units of its file;
  api/decl/<module>.h     the exported names of one module's types (and the arrays of them), included
                          by the units that name them; api/decl/generic.h those of the other arrays;
  api/declarations.h      all of them, for the hand-written units;
  runtime/interop_bindings.h  the hand-written bindings' member tables (--interop);
  api/modules.inc         the first-level module initialisers for the package builder, in order;
  standin/<module>.cpp    the stand-in's managed wrapper types with default members; a module described in
                          several files has one unit per file, standin/<module>.<part>.cpp;
  standin/behaviour/<module>.h  the hooks a behaviour of the module's types may define, and the
                          runtime names of its types; standin/behaviour/generic.h those of the generic arrays;
  standin/registry.cpp    registration of all of them;
and, with --dump, the binding table of every managed wrapper type as JSON.
--list prints the files it would write (for the build system) and exits.

Defaults. A stand-in member journals its call; a property accessor keeps its value; a constructor makes an
object whose properties its arguments set; a method raises the managed System.NotImplementedException naming
itself ("PsdImage.Crop is not implemented by this library.", the class's managed name and the method's),
after its call is recorded and its arguments are read. A method whose default answer (0, None, False, an
empty value) is right by definition is marked so with its reason, right="<one line>" at the end of its
method line, and keeps that answer. The weak default of every refusing method lies in the section
"brimle_default_methods" of its assembly, so the registration tells whether a behaviour replaced it (the
hook's address is outside the section) or a shared hook is defined: the methods still on their default
body are noted with the runtime (note_default_method), which the test controls list.

Behaviours. What a stand-in member does beyond its default (journal the call, keep property values) is a
hand-written function in --behaviours that defines a hook declared in its module's header, qualified by the
hook namespace (--hooks, "behaviour"): `void* behaviour::TiffRational__ctor(uint32_t value) {...}`. A hook is
"<Type>__<member>": "ctor" for a constructor, the managed name for a method (no overload number),
get_<Name>/set_<Name>/getsa_<Name>/setsa_<Name> for properties, the native name for the btp_ members; its
parameters are the member's native ones, so overloads of distinct C++ signatures are C++ overloads of one
name, and those of one C++ signature are told apart by their described parameter types
("Region__Union__RectangleF"). A misspelt hook or a drifted signature is a compile error at the behaviour's
line (a qualified definition must match a declaration), and the generator refuses, with file and line, a
"X__y" name that no hook has, one used without the namespace, a behaviour written inside the namespace, and
a second definition of one hook (a shared hook is weak, so the link would not).
The generated member is a weak default that a behaviour's definition replaces at link time. Before its own
default body a member tries the shared hooks "<Name>__shape_<member>" (the runtime type name first, then the
member's parameters), nearest first: those of its own type and each base class flagged "shared" (for all
their descendants), and of each one's family (the type attribute family=<Name>, shared by sibling types);
"<Name>__shape_made" is called with every object a constructor made. A shared hook on whose result type the members disagree is not declared.
Behaviours name runtime types by the constants runtime_name::<Type> and runtime_name::<element>_array.

The package, by concern (the driver passes the model to every step; no module keeps state):
  model.py              the description records (modules, types, members) and the fixed tables
  parser.py             the line format into records, with file and line in every error
  boundary.py           how each parameter and result type crosses (converters, records, stand-in values)
  validate.py           the checked model: unique tags, known types, binding order, native signatures
  cxx.py                shared C++ emission helpers (the writer, string literals, binding structs)
  classes.py            class, struct and interface wrappers
  enums.py              enumeration wrappers
  modules.py            module initialisers, the package's own types, the declaration headers
  interop_bindings.py   the hand-written bindings' member tables (runtime/interop_bindings.txt)
  standin.py            the stand-in's managed members, their behaviour hooks and their registration
  behaviour_check.py    the hand-written behaviours checked against the declared hooks
  instantiations.py     the generic instantiation table and the binding emission its kinds share
  generic_iterators.py  generic enumerables and iterators
  generic_arrays.py     generic arrays and the conversion from lists and sequences
  generic_list.py       the generic list
  generic.py            the generic module and the stand-in's generic types, from all of the above
  dump.py               the binding table as JSON
  stubs.py              the package's type stubs (.pyi) and py.typed (--stubs DIR: below the staged tree)
  driver.py             the command line

Description format (one fact per line; '#' starts a comment; indentation marks a type's lines):

  module brimle.psd.multithreading tag=5E687E09
  class InterruptMonitor tag=2BBD0D38
    wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Multithreading.WrpCs_Interrup_4B53AC76
    key Brimle.PSD.Multithreading.InterruptMonitor
    ctor 000 ()
    method interrupt: 000 Interrupt() -> void
    property is_interrupted: bool = IsInterrupted
    static thread_local_instance: InterruptMonitor = ThreadLocalInstance settable
  static class Configuration tag=6592343E
  enum EventType tag=15FC3E64 value=int32
    RELATIVE_PROGRESS = 0

Kinds: "class", "static class", "struct", "interface", "enum". Flags after the tag: "noctor" (no public
constructor), "castfrom" (a class with a real "btp_CastFrom"), "shared" (its descendants take its shared
behaviours, above), "owntest" (its exported validity test reports its own binding, not its dependencies);
attributes: base=, deps=, interfaces=, family=
(the shared behaviours of sibling types, above),
implicit= (defaults to interfaces=), ref=<Name> (the name descriptions refer to a type by when another
type has its Python name), iterable=<element type> (iterates through the generic enumerable of that
element; its binding replaces the interop one in the validity), indexer=<element type> (binds
"btp_SqGetItem" and "btp_SqGetItemNoCheck" and gives the type sq_item and mp_subscript), indexer_of=<Base>
(a class derived from an indexer: the base's sq_item and mp_subscript functions, which call through the
base's binding, in sequence and mapping tables of its own). Enumerations:
value= (int8 ... uint64, default int32), the flag "flags" (a bit set: a value within the width that is no
member reads as a pseudo-member of the class), conv=to_clr|to_py|to_clr,to_py (the conversions it has;
default both), nested=<Class> (kept in that class's dictionary, after its static fields, instead of
the module) and default=<MEMBER> (its natural default, else the member 0, else the first: what a property of
it reads before it is set, and for a value no member has, such as one a file held, which the property keeps).
Constructor lines "ctor <NNN> (<name>: <type>, ...)" run from 000 in order.
Method lines: "method <py name>: [static] <NNN> <ManagedName>(<name>: <type>, ...) -> <type> [helper=<HHH>]
[right="<reason>"]" (right=: its default answer is right by definition, above);
several lines with one Python name are its overloads, tried in line order. helper=HHH also exports the
overload as wrpPy_htgn_<tag>_<Name>_HHH_<py name> for the dispatchers of derived classes.
  inherit <py name>: Base.HHH, ...     the base's exported overloads, tried after the own ones
  trials <py name>: NNN | Base.HHH, ... an explicit trial order: own overloads by managed number (one with
                                       a helper= is tried through its exported function) and the bases'
                                       exported overloads, in any order; every own overload once
Parameter and result types: void, bool, int8 ... uint64, float, double, char, str, bytes (a read-only
byte buffer), "writable bytes" (a buffer the managed member fills), DateTime, DateTimeOffset, TimeSpan,
Decimal, Guid, "ref <type>" (by reference: one address carries the value in and out), "inout <type>" (by
reference as two native parameters: the value in, then the address of the value out), stream (a managed stream or a binary Python file object; a stream result is
that Python object again when it was one), array (the untyped managed array), object (any Python value
through the variant classifier; as a result, the Python object the managed side builds),
"@IList" (a parameter: a managed list, a Python list or a sequence), "@ICollection" (a result: a managed
collection, as its registered type or `_IColWrapper`), "iterable<T>" (a result: the generic
enumerable of int32 or of a described element type), "list<OSTypeStructure>" (a result: the generic list), "T[]" (a generic managed array of a number, str or described element type), Bitmap
(a result: the drawing module's bitmap through its capsule converter), or the name of a described class,
struct, interface or enumeration.
Interfaces: "interface <Name> tag=<HEX8> [extends=<Base>,...] [interfaces=<Base>,...]". A derived interface
lists its bases' members again after its own, and they call through the binding of the interface that
declares them (exported under the wrpPy_htfn_/wrpPy_phfn_ names); interfaces= gives it the two interface
marks. "services get_type _type_of ..." lists the seven entries that end its method table in its own order
(default: get_type _type_of _cast_to _cast_from _reinterpret_obj _cast_as _is_assignable). A class with
interfaces=@IList (or @ICollection) takes over the interop list (collection) methods, slots and its
`length` property.
"""
