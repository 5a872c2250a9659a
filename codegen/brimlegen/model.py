"""The description records: modules, types and their members as the parser reads them, and the fixed tables
of the interop interfaces a described class can take over."""

from __future__ import annotations

import re
from dataclasses import dataclass, field


# The managed interop interfaces a described class can implement (interfaces=@IDisposable,...): their
# interop wrapper type, the validity test the class depends on, and the runtime type in the stand-in.
INTEROP = {
    "@IDisposable": ("wrpPye_tyds_IDisposableWrapper", "wrpPye_bltp_idisposable_is_not_valid", "System.IDisposable"),
    "@IEnumerable": ("wrpPye_tyds_IterableWrapper", "wrpPye_bltp_iterable_is_not_valid",
                     "System.Collections.IEnumerable"),
    "@ICollection": ("wrpPye_tyds_IColWrapper", "wrpPye_bltp_icollection_is_not_valid",
                     "System.Collections.ICollection"),
    "@IList": ("wrpPye_tyds_IListWrapper", "wrpPye_bltp_ilist_is_not_valid", "System.Collections.IList"),
}
# The list methods a class implementing the managed list interface takes over, and those of a collection.
LIST_TAKEOVER = [("append", "wrpPye_bltp_ilist_append", "METH_O"), ("insert", "wrpPye_bltp_ilist_insert", "METH_VARARGS"),
                 ("extend", "wrpPye_bltp_ilist_extend", "METH_O"), ("remove", "wrpPye_bltp_ilist_remove", "METH_O"),
                 ("pop", "wrpPye_bltp_ilist_pop", "METH_VARARGS"), ("clear", "wrpPye_bltp_ilist_clear", "METH_NOARGS"),
                 ("index", "wrpPye_bltp_ilist_index_by", "METH_VARARGS"), ("count", "wrpPye_bltp_ilist_count", "METH_O"),
                 ("contains", "wrpPye_bltp_ilist_contains", "METH_O"),
                 ("sort", "wrpPye_bltp_ilist_sort", "METH_VARARGS | METH_KEYWORDS"),
                 ("reverse", "wrpPye_bltp_ilist_reverse", "METH_NOARGS"), ("copy", "wrpPye_bltp_ilist_copy", "METH_NOARGS")]
COLLECTION_TAKEOVER = [("contains", "wrpPye_bltp_icol_contains", "METH_O"), ("count", "wrpPye_bltp_icol_count", "METH_O"),
                       ("copy", "wrpPye_bltp_icol_copy", "METH_NOARGS")]
# get_type and the casting services, in the order that ends a method table unless a description gives its own.
SERVICES = ("get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable")
INLINE_OVERLOADS = 9  # overloads 000 to 008 are tried inside the dispatcher
# A parameter list's parameters at most (the runtime binds and parses them on the stack).
MOST_OVERLOAD_PARAMS = 12
HEX8 = re.compile(r"^[0-9A-F]{8}$")
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class DescriptionError(Exception):
    def __init__(self, where, message):
        super().__init__(f"{where}: {message}")


# ---- model ------------------------------------------------------------------------------------------

@dataclass
class Param:
    name: str
    type: str


@dataclass
class Overload:
    num: str
    managed: str
    params: list
    result: str
    static: bool
    where: str
    helper: str = ""     # number of the exported helper that derived classes call, if any
    right: str = ""      # why its default answer is right by definition (right="..."): it keeps it, not refusing


@dataclass
class Method:
    py_name: str
    overloads: list = field(default_factory=list)
    inherited: list = field(default_factory=list)  # (base class name, helper number), tried after own overloads
    where: str = ""
    # An explicit trial order ("trials" line): ("", managed number) for an own overload, (base class name,
    # helper number) for a base's exported overload; empty: own overloads in line order, then `inherited`.
    trials: list = field(default_factory=list)
    trials_where: str = ""


@dataclass
class Property:
    py_name: str
    type: str
    managed: str
    settable: bool
    where: str
    nullable: bool = False  # its value may be None (an array or object the managed side holds none of)


@dataclass
class Ctor:
    num: str
    params: list
    where: str


@dataclass
class TypeDesc:
    kind: str            # class, static, enum
    name: str
    tag: str
    module: "Module"
    where: str
    wrapper: str = ""
    key: str = ""
    value: str = "int32"
    bitset: bool = False        # an enumeration whose members are bits: values within its width are members
    conversions: tuple = ("to_clr", "to_py")  # the directions in which the package carries the enumeration
    noctor: bool = False
    base: str = ""
    deps: list = field(default_factory=list)
    interfaces: list = field(default_factory=list)
    implicit: list = field(default_factory=list)
    castfrom: bool = False
    indexer: str = ""
    indexer_of: str = ""  # a base whose indexer slot functions the type installs in tables of its own
    iterable: str = ""   # element type of the generic enumerable the class iterates through (iterable=)
    extends: list = field(default_factory=list)   # base interfaces of an interface
    ctors: list = field(default_factory=list)
    methods: list = field(default_factory=list)
    props: list = field(default_factory=list)
    statics: list = field(default_factory=list)
    members: list = field(default_factory=list)   # enum members (name, value)
    nested: str = ""     # an enumeration kept in this class's dictionary instead of the module
    ref: str = ""        # the name other descriptions use for it when its Python name is taken (ref=)
    family: str = ""     # the name of the shared behaviours it takes with its sibling types (family=)
    shared: bool = False  # its descendants take its shared behaviours ("shared")
    default: str = ""    # an enumeration's member a property reads before it is set (default=), when not 0
    own_test: bool = False  # its exported validity test reports its own binding only ("owntest")
    services: tuple = SERVICES  # the order of get_type and the casting services in an interface's method table

    @property
    def default_value(self):
        """The value an enumeration property holds before it is set: the member default= names, else 0 when
        0 is a member, else the first member."""
        if self.default:
            return dict(self.members)[self.default]
        values = [v for _, v in self.members]
        return 0 if not values or 0 in values else values[0]

    @property
    def ident(self):
        """The name the descriptions refer to the type by: its Python name, unless ref= gives another."""
        return self.ref or self.name

    @property
    def py_full_name(self):
        owner = f"{self.nested}." if self.nested else ""
        return f"{self.module.name}.{owner}{self.name}"

    @property
    def full(self):
        return f"{self.tag}_{self.name}"


@dataclass
class Module:
    name: str
    tag: str
    source: str
    types: list = field(default_factory=list)
    order: list = field(default_factory=list)  # the package itself: its first-level modules in order

    @property
    def short(self):
        return self.name.rsplit(".", 1)[1]

    @property
    def parent(self):
        return self.name.rsplit(".", 1)[0]

    @property
    def c_name(self):
        return f"{self.tag}_{self.short}"
