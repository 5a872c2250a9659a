"""Static-field, static-method, instance-method and mixed descriptors and the method objects they hand out."""

import enum
import gc
import sys
import weakref

import pytest

import brimle_conv_probe as conv
from conftest import memory_growth, raises

NULL = "<null>"  # what the echo functions report for a missing self or argument
O = conv.descr_owner()
OWNER = "brimle_conv_probe.DescrOwner"


class Sub(O):
    pass


@pytest.fixture
def o():
    return O()


def descr(name):
    return O.__dict__[name]


# ---- the package and the types ----

def test_package_holds_the_field_and_mixed_descriptor_types_only():
    import brimle.psd as psd
    assert psd._FieldDescrType.__module__ == "brimle.psd"
    assert psd._FieldDescrType.__qualname__ == "_FieldDescrType"
    assert psd._MixMethodDescrType.__module__ == "brimle.psd"
    assert psd._MixMethodDescrType.__qualname__ == "_MixMethodDescrType"
    for name in ("_StaticMethodDescrType", "_InstanceMethodDescrType", "_MethodObjectType"):
        assert not hasattr(psd, name)
    for tp in (psd._FieldDescrType, psd._MixMethodDescrType):  # readied by the package
        raises(TypeError, f"cannot create 'brimle.psd.{tp.__qualname__}' instances", tp)
    names = list(vars(psd))
    assert names.index("_FieldDescrType") < names.index("_MixMethodDescrType") < names.index("_kovrin")


@pytest.mark.parametrize("sample, tp_name", [
    (lambda o: descr("counter"), "brimle.psd._FieldDescrType"),
    (lambda o: descr("s_one"), "brimle.psd._StaticMethodDescrType"),
    (lambda o: descr("i_one"), "brimle.psd._InstanceMethodDescrType"),
    (lambda o: descr("mixed"), "brimle.psd._MixMethodDescrType"),
    (lambda o: o.i_one, "brimle.psd._MethodObjectType"),
])
def test_types_cannot_be_made_or_subclassed_from_python(o, sample, tp_name):
    obj = sample(o)
    tp = type(obj)
    assert f"{tp.__module__}.{tp.__qualname__}" == tp_name
    assert gc.is_tracked(obj)
    raises(TypeError, f"cannot create '{tp_name}' instances", tp)
    with pytest.raises(TypeError) as info:
        type("X", (tp,), {})
    assert str(info.value) == f"type '{tp_name}' is not an acceptable base type"


# ---- static fields ----

def test_static_field_runs_the_getter_with_no_instance_on_every_read(o):
    first, instance, closure = O.counter
    assert (instance, closure) == (NULL, "closure-tag")
    assert [r[0] for r in (o.counter, Sub.counter, Sub().counter, O.counter)] == [
        first + 1, first + 2, first + 3, first + 4]
    assert descr("counter").__get__(o)[1:] == (NULL, "closure-tag")  # type taken from the instance
    assert descr("counter").__get__(None, Sub)[1] == NULL


def test_static_field_refuses_a_type_argument_that_is_no_type():
    raises(TypeError, "descriptor 'counter' needs a type, not 'int', as arg 2", descr("counter").__get__, None, 5)


# ---- static methods ----

def test_static_method_gives_its_prebuilt_method_object_on_every_access(o):
    m = O.s_one
    assert o.s_one is m and Sub.s_one is m and Sub().s_one is m
    assert descr("s_one").__get__(o) is m and descr("s_one").__get__(None, O) is m
    assert m(4) == ("o", NULL, 4)
    raises(TypeError, "descriptor 's_one' needs a type, not 'int', as arg 2", descr("s_one").__get__, None, 5)


# ---- instance methods ----

def test_instance_method_binds_a_new_method_object_to_the_instance(o):
    first, second = o.i_one, o.i_one
    assert first is not second and first == second
    assert first(1) == ("o", o, 1)
    s = Sub()
    assert s.i_one(2) == ("o", s, 2)
    assert descr("i_one").__get__(o)(3) == ("o", o, 3)  # type taken from the instance


def test_instance_method_on_the_class_is_unbound():
    m = O.i_one
    assert m is not O.i_one and m == O.i_one
    assert repr(m) == f"<extension method i_one of {OWNER} objects>"
    assert repr(descr("i_one").__get__(None, Sub)) == f"<extension method i_one of {OWNER} objects>"


@pytest.mark.parametrize("call, message", [
    (lambda d: d.__get__(5), f"descriptor 'i_one' for '{OWNER}' objects doesn't apply to a 'int' object"),
    (lambda d: d.__get__(5, O), f"descriptor 'i_one' for '{OWNER}' objects doesn't apply to a 'int' object"),
    (lambda d: d.__get__(None, 5), "descriptor 'i_one' needs a type, not 'int', as arg 2"),
])
def test_instance_method_access_checks(call, message):
    raises(TypeError, message, call, descr("i_one"))


def test_static_definition_behind_an_instance_descriptor_stays_without_self(o):
    assert O.i_static(1) == ("o", NULL, 1)
    assert o.i_static(2) == ("o", NULL, 2)
    assert repr(o.i_static) == f"<extension method i_static of {OWNER} objects>"
    assert conv.method_object(O, "s_one", o)(3) == ("o", NULL, 3)


# ---- mixed methods ----

def test_mixed_method_runs_static_overloads_on_the_class_and_instance_ones_on_an_instance(o):
    assert O.mixed is Sub.mixed is descr("mixed").__get__(None, O)
    assert O.mixed(1, k=2) == ("static", NULL, (1,), {"k": 2})
    assert o.mixed(3) == ("instance", o, 3)
    assert o.mixed is not o.mixed
    s = Sub()
    assert descr("mixed").__get__(s)(4) == ("instance", s, 4)
    assert repr(O.mixed) == f"<extension method mixed_static of {OWNER} objects>"
    assert repr(o.mixed) == f"<extension method mixed of {OWNER} object at {hex(id(o))}>"


@pytest.mark.parametrize("call, message", [
    (lambda d: d.__get__(5), f"descriptor 'mixed' for '{OWNER}' objects doesn't apply to a 'int' object"),
    (lambda d: d.__get__(None, 5), "descriptor 'mixed' needs a type, not 'int', as arg 2"),
])
def test_mixed_method_access_checks_name_the_instance_definition(call, message):
    raises(TypeError, message, call, descr("mixed"))


# ---- call forms of the method objects ----

CALLS = [
    # linked, no arguments
    ("linked-noargs", lambda o: o.i_noargs(), lambda o: ("noargs", o, NULL)),
    ("linked-noargs-empty-kw", lambda o: o.i_noargs(**{}), lambda o: ("noargs", o, NULL)),
    ("linked-noargs-n", lambda o: o.i_noargs(1, 2), "i_noargs() takes no arguments (2 given)"),
    ("linked-noargs-n-before-kw", lambda o: o.i_noargs(1, k=2), "i_noargs() takes no arguments (1 given)"),
    ("linked-noargs-kw", lambda o: o.i_noargs(k=1), "i_noargs() takes no keyword arguments"),
    ("static-noargs", lambda o: O.s_noargs(), lambda o: ("noargs", NULL, NULL)),
    ("static-noargs-n", lambda o: O.s_noargs(1), "s_noargs() takes no arguments (1 given)"),
    # linked, one argument
    ("linked-o", lambda o: o.i_one(None), lambda o: ("o", o, None)),
    ("linked-o-0", lambda o: o.i_one(), "i_one() takes exactly one argument (0 given)"),
    ("linked-o-2", lambda o: o.i_one(1, 2), "i_one() takes exactly one argument (2 given)"),
    ("linked-o-kw-only", lambda o: o.i_one(k=1), "i_one() takes exactly one argument (0 given)"),
    ("linked-o-kw", lambda o: o.i_one(1, k=2), "i_one() takes no keyword arguments"),
    ("static-o", lambda o: O.s_one(o), lambda o: ("o", NULL, o)),
    ("static-o-0", lambda o: O.s_one(), "s_one() takes exactly one argument (0 given)"),
    # linked, arguments and keywords: no checks
    ("linked-kw", lambda o: o.i_kw(1, 2, a=3), lambda o: ("kw", o, (1, 2), {"a": 3})),
    ("linked-kw-none", lambda o: o.i_kw(), lambda o: ("kw", o, (), NULL)),
    ("static-kw", lambda o: O.s_kw(o, b=1), lambda o: ("kw", NULL, (o,), {"b": 1})),
    # a definition without METH_KEYWORDS has no keywords to receive
    ("linked-va", lambda o: o.i_va(1), lambda o: ("va", o, (1,))),
    ("linked-va-kw", lambda o: o.i_va(1, a=2), "i_va() takes no keyword arguments"),
    ("unbound-va", lambda o: O.i_va(o, 1), lambda o: ("va", o, (1,))),
    ("unbound-va-kw", lambda o: O.i_va(o, a=2), "i_va() takes no keyword arguments"),
    # unbound, no arguments
    ("unbound-noargs", lambda o: O.i_noargs(o), lambda o: ("noargs", o, NULL)),
    ("unbound-noargs-sub", lambda o: O.i_noargs(Sub())[0], lambda o: "noargs"),
    ("unbound-noargs-no-self", lambda o: O.i_noargs(), "unbound method i_noargs() needs a 'self' argument"),
    ("unbound-noargs-self-before-kw", lambda o: O.i_noargs(k=1), "unbound method i_noargs() needs a 'self' argument"),
    ("unbound-noargs-wrong-self", lambda o: O.i_noargs(5, 1),
     f"descriptor 'i_noargs' for '{OWNER}' objects doesn't apply to a 'int' object"),
    ("unbound-noargs-n", lambda o: O.i_noargs(o, 1, 2), "i_noargs() takes no arguments (2 given)"),
    ("unbound-noargs-kw", lambda o: O.i_noargs(o, k=1), "i_noargs() takes no keyword arguments"),
    # unbound, one argument
    ("unbound-o", lambda o: O.i_one(o, 7), lambda o: ("o", o, 7)),
    ("unbound-o-no-self", lambda o: O.i_one(), "unbound method i_one() needs a 'self' argument"),
    ("unbound-o-wrong-self", lambda o: O.i_one("x", 1),
     f"descriptor 'i_one' for '{OWNER}' objects doesn't apply to a 'str' object"),
    ("unbound-o-0", lambda o: O.i_one(o), "i_one() takes exactly one argument (0 given)"),
    ("unbound-o-2", lambda o: O.i_one(o, 1, 2), "i_one() takes exactly one argument (2 given)"),
    ("unbound-o-kw", lambda o: O.i_one(o, 1, k=2), "i_one() takes no keyword arguments"),
    # unbound, arguments and keywords: exactly args[1:] reaches the function
    ("unbound-kw", lambda o: O.i_kw(o, 1, 2, a=3), lambda o: ("kw", o, (1, 2), {"a": 3})),
    ("unbound-kw-self-only", lambda o: O.i_kw(o), lambda o: ("kw", o, (), NULL)),
    ("unbound-kw-no-self", lambda o: O.i_kw(a=1), "unbound method i_kw() needs a 'self' argument"),
    ("unbound-kw-wrong-self", lambda o: O.i_kw(None, 1),
     f"descriptor 'i_kw' for '{OWNER}' objects doesn't apply to a 'NoneType' object"),
]


@pytest.mark.parametrize("call, expected", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_call_forms(o, call, expected):
    if isinstance(expected, str):
        raises(TypeError, expected, call, o)
    else:
        assert call(o) == expected(o)


# ---- reprs, docs, hash and comparison ----

@pytest.mark.parametrize("name, text", [
    ("counter", f"<attribute 'counter' of '{OWNER}' objects>"),
    ("s_one", f"<method 's_one' of '{OWNER}' objects>"),
    ("i_one", f"<method 'i_one' of '{OWNER}' objects>"),
    ("mixed", f"<method 'mixed' of '{OWNER}' objects>"),
])
def test_descriptor_reprs(name, text):
    assert repr(descr(name)) == text


def test_method_object_reprs():
    s = Sub()
    assert repr(s.i_one) == f"<extension method i_one of Sub object at {hex(id(s))}>"
    assert repr(O.s_one) == f"<extension method s_one of {OWNER} objects>"
    assert repr(conv.method_object(Sub, "i_kw")) == "<extension method i_kw of Sub objects>"


@pytest.mark.parametrize("sample, doc", [
    (lambda o: descr("counter"), "the number of reads"),
    (lambda o: descr("undocumented"), None),
    (lambda o: descr("s_noargs"), "no arguments"),
    (lambda o: descr("s_one"), None),
    (lambda o: descr("s_kw"), None),
    (lambda o: descr("i_one"), "echo one"),
    (lambda o: descr("i_noargs"), None),
    (lambda o: descr("mixed"), "instance overloads"),
    (lambda o: O.mixed, "static overloads"),
    (lambda o: o.i_one, "echo one"),
    (lambda o: O.i_kw, None),
])
def test_doc_is_the_definitions_text_or_none(o, sample, doc):
    obj = sample(o)
    assert obj.__doc__ == doc
    with pytest.raises(AttributeError):
        obj.__doc__ = "x"


def pointer_hash(address):
    h = ((address >> 4) | (address << 60)) & (2**64 - 1)
    h = h - 2**64 if h >= 2**63 else h
    return -2 if h == -1 else h


def test_method_object_hash_mixes_self_and_function(o):
    h = pointer_hash(id(o)) ^ pointer_hash(conv.function_address("i_one"))
    assert hash(o.i_one) == (-2 if h == -1 else h)
    assert hash(O.i_one) == pointer_hash(conv.function_address("i_one"))
    assert hash(O.s_one) == pointer_hash(conv.function_address("s_one"))


def test_method_objects_equal_by_self_and_function(o):
    other = O()
    assert o.i_one == o.i_one and not (o.i_one != o.i_one)
    assert o.i_one != other.i_one
    assert o.i_one != O.i_one
    assert o.i_one != o.i_kw
    assert O.i_one == O.i_one and O.i_one == conv.method_object(Sub, "i_one")
    # the static definitions share their function with the instance ones
    assert O.s_one == O.i_static and O.s_one == o.i_static
    assert o.i_one.__eq__(o.i_one) is True
    assert o.i_one.__eq__(5) is NotImplemented
    assert o.i_one.__lt__(o.i_one) is NotImplemented
    raises(TypeError, "'<' not supported between instances of 'brimle.psd._MethodObjectType' and "
           "'brimle.psd._MethodObjectType'", lambda: o.i_one < o.i_one)


# ---- classes made at run time and assignment ----

def test_descriptors_in_a_class_made_at_run_time():
    class Plain:
        pass

    p = Plain()
    with pytest.raises(AttributeError):
        Plain.counter  # the miss is cached; installing must invalidate it
    conv.install(Plain)
    assert Plain.counter[1] == NULL and p.counter[1] == NULL
    assert p.mixed(1) == ("instance", p, 1)
    raises(TypeError, "descriptor 'i_one' for 'Plain' objects doesn't apply to a 'int' object", Plain.i_one, 5, 1)
    # no setter: a class assignment replaces the descriptor, an instance one shadows it
    p.counter = "mine"
    assert p.counter == "mine" and Plain.counter[1] == NULL
    Plain.counter = 7
    Plain.i_one = 8
    assert Plain.__dict__["counter"] == 7 and Plain.counter == 7 and Plain().counter == 7
    assert Plain.i_one == 8 and p.i_one == 8
    del Plain.mixed
    with pytest.raises(AttributeError):
        p.mixed


def test_enumeration_methods_installed_after_creation():
    class Colour(enum.IntEnum):
        RED = 1
        GREEN = 2

    conv.install(Colour)
    raises(TypeError, "unbound method i_noargs() needs a 'self' argument", Colour.i_noargs)
    assert Colour.i_noargs(Colour.GREEN) == ("noargs", Colour.GREEN, NULL)
    raises(TypeError, "descriptor 'i_noargs' for 'Colour' objects doesn't apply to a 'int' object",
           Colour.i_noargs, 5)
    assert Colour.RED.i_noargs() == ("noargs", Colour.RED, NULL)
    assert Colour.s_one(2) == ("o", NULL, 2)


# ---- garbage collection and references ----

def test_method_objects_take_weak_references_and_cycles_through_them_are_collected():
    s = Sub()
    m = s.i_one
    ref = weakref.ref(m)
    del m
    assert ref() is None
    s.own = s.i_one  # s -> its dict -> the method -> s
    alive = weakref.ref(s)
    del s
    gc.collect()
    assert alive() is None


def test_descriptors_release_their_owner():
    class Plain:
        pass

    before = sys.getrefcount(Plain)
    made = conv.descriptors(Plain)
    assert sys.getrefcount(Plain) > before + len(made)
    del made
    gc.collect()
    assert sys.getrefcount(Plain) == before


def test_calls_and_failed_calls_keep_reference_counts(o):
    arg = object()
    cases = [c[1] for c in CALLS]

    def burst():
        for _ in range(50):
            o.i_one(arg)
            O.i_one(o, arg)
            O.i_kw(o, arg, k=arg)
            o.mixed(arg)
            O.mixed(arg, k=arg)
            O.s_one(arg)
            O.counter
            descr("i_one").__get__(o)
            for call in cases:
                try:
                    call(o)
                except TypeError:
                    pass

    burst()
    counts = [sys.getrefcount(x) for x in (o, O, Sub, arg)]
    burst()
    assert [sys.getrefcount(x) for x in (o, O, Sub, arg)] == counts
    assert memory_growth(burst) < 4096
