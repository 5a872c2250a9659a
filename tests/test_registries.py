"""The image creator, exporter and loader registries and their interfaces (descriptors, creators,
exporters, loaders, keyed objects), observed through the stand-in's journal."""

import io

import pytest

from conftest import journal_fixture, raises, run_child, wrapped, wrapper, missing_member as missing

CREATORS = wrapper("ImageCreatorsRegistry")
EXPORTERS = wrapper("ImageExportersRegistry")
LOADERS = wrapper("ImageLoadersRegistry")
DESCRIPTOR = wrapper("IImageDescriptor")
CREATOR_DESCRIPTOR = wrapper("IImageCreatorDescriptor")
EXPORTER_DESCRIPTOR = wrapper("IImageExporterDescriptor")
LOADER_DESCRIPTOR = wrapper("IImageLoaderDescriptor")
KEYED = wrapper("IKeyedObject")
SHORT = {CREATORS: "ImageCreatorsRegistry", EXPORTERS: "ImageExportersRegistry", LOADERS: "ImageLoadersRegistry",
         DESCRIPTOR: "IImageDescriptor", CREATOR_DESCRIPTOR: "IImageCreatorDescriptor",
         EXPORTER_DESCRIPTOR: "IImageExporterDescriptor", LOADER_DESCRIPTOR: "IImageLoaderDescriptor",
         KEYED: "IKeyedObject"}
PSD_BYTES = b"8BPS\x00\x01"


journal = journal_fixture(SHORT)


@pytest.fixture
def options(psd, probe):
    return wrapped(probe, "Brimle.PSD.ImageOptionsBase")


@pytest.fixture
def loader(psd):
    return psd.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format(psd.FileFormat.PSD)


# ---- the static classes -------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, fields", [
    ("ImageCreatorsRegistry", ["registered_formats", "registered_descriptors"]),
    ("ImageExportersRegistry", ["registered_formats", "registered_exporter_descriptors"]),
    ("ImageLoadersRegistry", ["registered_formats", "registered_descriptors"]),
])
def test_registry_types_and_static_fields(psd, name, fields):
    cls = getattr(psd, name)
    assert cls.__module__ == "brimle.psd" and cls.__dict__["_brimle_clr_host"] is None
    assert "_additional_interfaces" not in cls.__dict__ and "__enter__" not in dir(cls)
    assert [k for k in cls.__dict__ if type(cls.__dict__[k]).__name__ == "_FieldDescrType"] == fields
    raises(TypeError, "type has no available constructor", cls)


def test_the_exporters_field_is_named_after_its_managed_member(psd, journal):
    E = psd.ImageExportersRegistry
    with pytest.raises(AttributeError):
        E.registered_descriptors
    first, second = E.registered_exporter_descriptors, E.registered_exporter_descriptors
    assert type(first) is psd._kovrin._generic._ArrayWrapper_2F54E981 and first is not second
    assert len(first) == 1 and type(first[0]) is psd.IImageExporterDescriptor
    assert first[0].supported_format is psd.FileFormat.PSD
    assert [m for _, m, _ in journal()][:2] == ["getsa_RegisteredExporterDescriptors"] * 2


@pytest.mark.parametrize("registry, field, member, element", [
    ("ImageCreatorsRegistry", "registered_descriptors", "getsa_RegisteredDescriptors", "IImageCreatorDescriptor"),
    ("ImageExportersRegistry", "registered_exporter_descriptors", "getsa_RegisteredExporterDescriptors",
     "IImageExporterDescriptor"),
    ("ImageLoadersRegistry", "registered_descriptors", "getsa_RegisteredDescriptors", "IImageLoaderDescriptor"),
])
def test_descriptor_fields(psd, probe, journal, registry, field, member, element):
    cls = getattr(psd, registry)
    items = list(getattr(cls, field))
    assert [type(d) for d in items] == [getattr(psd, element)]
    assert journal() == [(registry, member, "")]
    # A null managed array reads as None.
    probe.inject_status({"ImageCreatorsRegistry": CREATORS, "ImageExportersRegistry": EXPORTERS,
                         "ImageLoadersRegistry": LOADERS}[registry], member, 0)
    assert getattr(cls, field) is None


@pytest.mark.parametrize("registry, wrapper", [("ImageCreatorsRegistry", CREATORS),
                                               ("ImageExportersRegistry", EXPORTERS),
                                               ("ImageLoadersRegistry", LOADERS)])
def test_registered_formats(psd, probe, journal, registry, wrapper):
    cls = getattr(psd, registry)
    assert cls.registered_formats is psd.FileFormat.PSD
    probe.inject_status(wrapper, "getsa_RegisteredFormats", 3)  # no FileFormat member has the value 3
    raises(ValueError, None, getattr, cls, "registered_formats")
    assert [m for _, m, _ in journal()] == ["getsa_RegisteredFormats"] * 2


def test_register_and_unregister(psd, loader, journal):
    L = psd.ImageLoadersRegistry
    L.unregister_loader(loader)
    assert len(L.registered_descriptors) == 0 and L.registered_formats is psd.FileFormat.UNDEFINED
    L.register(loader)
    L.register_loader(loader)  # once only
    assert len(L.registered_descriptors) == 1 and L.registered_formats is psd.FileFormat.PSD
    members = [(m, a) for _, m, a in journal() if m.startswith(("call_000_Reg", "call_000_Unreg"))]
    assert members == [("call_000_UnregisterLoader", "#"), ("call_000_Register", "#"), ("call_000_RegisterLoader", "#")]


@pytest.mark.parametrize("call, message", [
    (lambda psd: psd.ImageLoadersRegistry.register(object()), "can't build IImageLoaderDescriptor value from 'object'"),
    (lambda psd: psd.ImageCreatorsRegistry.register_creator(1), "can't build IImageCreatorDescriptor value from 'int'"),
    (lambda psd: psd.ImageExportersRegistry.unregister_exporter("x"),
     "can't build IImageExporterDescriptor value from 'str'"),
    (lambda psd: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format(1),
     "can't build FileFormat value from 'int'"),
    (lambda psd: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_type_name(b"Psd"),
     "can't build String from 'bytes'"),
    (lambda psd: psd.ImageLoadersRegistry.get_first_supported_descriptor("a.psd", None),
     "can't build Stream from 'str'"),
    (lambda psd: psd.ImageLoadersRegistry.get_first_supported_descriptor(io.BytesIO(), 5),
     "can't build LoadOptions value from 'int'"),
    (lambda psd: psd.ImageCreatorsRegistry.get_first_supported_descriptor(5),
     "can't build ImageOptionsBase value from 'int'"),
    (lambda psd: psd.ImageLoadersRegistry.get_first_supported_descriptor(stream=io.BytesIO()),
     "function missing required argument 'load_options' (pos 2)"),
])
def test_argument_errors_make_no_managed_call(psd, journal, call, message):
    raises(TypeError, message, call, psd)
    assert journal() == []


def test_an_exporter_descriptor_is_no_loader_descriptor(psd, journal):
    exporter = psd.ImageExportersRegistry.registered_exporter_descriptors[0]
    journal.clear()
    raises(TypeError, "can't build IImageLoaderDescriptor value from 'brimle.psd.IImageExporterDescriptor'",
           psd.ImageLoadersRegistry.register, exporter)
    assert journal() == [("IImageLoaderDescriptor", "btp_IsAssignable", "#")]


@pytest.mark.parametrize("call, member, text", [
    (lambda psd, o: psd.ImageLoadersRegistry.register(None), "call_000_Register", "null"),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_type_name(None),
     "call_000_GetFirstSupportedDescriptorByTypeName", "null, out"),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_type_name("PsdImageLoaderDescriptor"),
     "call_000_GetFirstSupportedDescriptorByTypeName", "'PsdImageLoaderDescriptor', out"),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format(psd.FileFormat.TGA),
     "call_000_GetFirstSupportedDescriptorByFileFormat", "33554432, out"),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor(io.BytesIO(PSD_BYTES), None),
     "call_000_GetFirstSupportedDescriptor", "python object, null, out"),
    (lambda psd, o: psd.ImageLoadersRegistry.create_first_supported_loader(io.BytesIO(PSD_BYTES), psd.LoadOptions()),
     "call_000_CreateFirstSupportedLoader", "python object, #, out"),
    (lambda psd, o: psd.ImageCreatorsRegistry.get_first_supported_descriptor(o),
     "call_000_GetFirstSupportedDescriptor", "#, out"),
    (lambda psd, o: psd.ImageCreatorsRegistry.create_first_supported_creator(o),
     "call_000_CreateFirstSupportedCreator", "#, out"),
])
def test_static_methods_call_their_managed_member(psd, options, journal, call, member, text):
    try:
        call(psd, options)
    except RuntimeError:
        assert text == "null"  # a null descriptor is the managed side's error
    assert [(m, a) for _, m, a in journal() if m.startswith("call_")] == [(member, text)]


@pytest.mark.parametrize("call, result", [
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor(io.BytesIO(PSD_BYTES), None),
     "IImageLoaderDescriptor"),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor(io.BytesIO(b"\x89PNG"), None), None),
    (lambda psd, o: psd.ImageLoadersRegistry.create_first_supported_loader(io.BytesIO(PSD_BYTES), None),
     "IImageLoader"),
    (lambda psd, o: psd.ImageLoadersRegistry.create_first_supported_loader(io.BytesIO(b"none"), None), None),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_type_name("PsdImageLoaderDescriptor"),
     "IImageLoaderDescriptor"),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_type_name(None), None),
    (lambda psd, o: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format(psd.FileFormat.PNG), None),
    (lambda psd, o: psd.ImageCreatorsRegistry.get_first_supported_descriptor(o), "IImageCreatorDescriptor"),
    (lambda psd, o: psd.ImageCreatorsRegistry.create_first_supported_creator(o), "IImageCreator"),
])
def test_results_are_objects_of_the_declared_interface(psd, options, call, result):
    found = call(psd, options)
    assert (type(found) is getattr(psd, result)) if result else found is None


def test_the_stream_keeps_its_position(psd):
    b = io.BytesIO(b"xx" + PSD_BYTES)
    b.seek(2)
    assert psd.ImageLoadersRegistry.get_first_supported_descriptor(b, None) is not None and b.tell() == 2


def test_a_managed_exception_of_a_static_method(psd, journal):
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'imageOptions')",
           psd.ImageCreatorsRegistry.get_first_supported_descriptor, None)


@pytest.mark.parametrize("name", ["ImageCreatorsRegistry", "ImageExportersRegistry", "ImageLoadersRegistry"])
def test_registry_casting_services(psd, journal, name):
    cls = getattr(psd, name)
    assert cls._cast_to(1).status == 0 and cls._cast_as(cls).status == 0 and cls._is_assignable(1) is False
    raises(TypeError, f"cannot convert from  'int' to 'brimle.psd.{name}'", cls._reinterpret_obj, 5)
    assert type(cls._type_of()).__name__ == "Type"
    assert [m for _, m, _ in journal()] == ["btp_TypeOf"]


def test_a_broken_registry_binding():
    r = run_child(f"""
        assert try_import() is None
        import io
        import brimle.psd as psd
        R = psd.ImageCreatorsRegistry
        out = []
        for use in (lambda: R.registered_formats, lambda: R.registered_descriptors, lambda: R._type_of(),
                    lambda: R.register(None), lambda: R()):
            try:
                use()
                out.append(None)
            except TypeError as e:
                out.append([str(e), e.__cause__ is None])
        emit([out, R._is_assignable(1), R._cast_to(1).status, psd.ImageLoadersRegistry.registered_formats.name])
    """, env={"BRIMLE_STANDIN_HIDE": f"{CREATORS}::call_000_RegisterCreator"})
    out, assignable, status, loaders = r.value
    assert out == [[missing(CREATORS, "call_000_RegisterCreator"), True]] * 5
    assert (assignable, status, loaders) == (False, 0, "PSD")


# ---- the interfaces -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, marks", [
    ("IImageDescriptor", False), ("IImageCreatorDescriptor", True), ("IImageExporterDescriptor", True),
    ("IImageLoaderDescriptor", True), ("IImageCreator", False), ("IImageExporter", False), ("IImageLoader", False),
    ("IKeyedObject", False),
])
def test_interface_types(psd, name, marks):
    cls = getattr(psd, name)
    assert cls.__base__ is object and cls.__dict__["_brimle_clr_host"] is None
    if marks:
        assert cls.__dict__["_additional_interfaces"] == {psd.IImageDescriptor}
        assert cls.__dict__["_implicit_interfaces"] == {psd.IImageDescriptor}
        assert not issubclass(cls, psd.IImageDescriptor)
    else:
        assert "_additional_interfaces" not in cls.__dict__
    raises(TypeError, "type has no available constructor", cls)


def test_supported_format_goes_through_the_base_interface(psd, loader, journal):
    assert not isinstance(loader, psd.IImageDescriptor)
    assert loader.supported_format is psd.FileFormat.PSD
    assert journal() == [("IImageDescriptor", "get_SupportedFormat", "#")]
    assert type(psd.IImageLoaderDescriptor.__dict__["supported_format"]).__name__ == "getset_descriptor"


def test_create_instance_gives_the_declared_interface(psd, loader, journal):
    made = loader.create_instance()
    assert type(made) is psd.IImageLoader
    raises(TypeError, None, loader.create_instance, 1)
    creator_descriptor = psd.ImageCreatorsRegistry.registered_descriptors[0]
    assert type(creator_descriptor.create_instance()) is psd.IImageCreator
    assert type(psd.ImageExportersRegistry.registered_exporter_descriptors[0].create_instance()) is psd.IImageExporter
    assert journal()[0] == ("IImageLoaderDescriptor", "call_000_CreateInstance", "#, out")


def test_can_load_takes_stream_containers(psd, loader, journal, tmp_path):
    C = psd.StreamContainer
    assert loader.can_load(C(io.BytesIO(PSD_BYTES)), None) is True
    assert loader.can_load(C(io.BytesIO(b"GIF8")), psd.LoadOptions()) is False
    assert loader.can_load(psd.SplitStreamContainer(io.BytesIO(PSD_BYTES)), None) is True
    f = psd.FileStreamContainer.create_file_stream(str(tmp_path / "x"), True)
    f.write(PSD_BYTES)
    assert loader.can_load(f, None) is True
    journal.clear()
    raises(TypeError, "can't build StreamContainer value from 'int'", loader.can_load, 5, None)
    raises(TypeError, "can't build StreamContainer value from '_io.BytesIO'", loader.can_load, io.BytesIO(), None)
    assert journal() == []


def test_can_create(psd, options, journal):
    d = psd.ImageCreatorsRegistry.registered_descriptors[0]
    assert d.can_create(options) is True and d.can_create(None) is False
    assert [a for _, m, a in journal() if m == "call_000_CanCreate"] == ["#, #", "#, null"]


def test_interface_casting_services(psd, loader, journal):
    D = psd.IImageDescriptor
    r = D._cast_to(loader)
    assert r.status == 1 and type(r.value) is D and r.value.supported_format is psd.FileFormat.PSD
    assert r.value._cast_from(D._type_of()).status == 0 and loader._cast_from(1).status == 0
    raises(TypeError, "cannot convert from  'brimle.psd.IImageLoaderDescriptor' to 'brimle.psd.IImageDescriptor'",
           D._reinterpret_obj, loader)
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd.IImageLoader'", psd.IImageLoader._reinterpret_obj, 1)
    assert psd.IImageLoaderDescriptor._is_assignable(loader) is True and psd.IImageLoader._is_assignable(loader) is False
    back = psd.IImageLoaderDescriptor._cast_as(r.value)
    assert back.status == 1 and type(back.value) is psd.IImageLoaderDescriptor


def test_a_descriptor_interface_is_accepted_through_its_mark_without_a_managed_call(psd, loader, journal):
    psd.ImageLoadersRegistry.register(loader)
    assert [m for t, m, _ in journal() if m == "btp_IsAssignable"] == []


def test_the_key_of_a_keyed_object_is_what_the_managed_side_built(psd, probe, journal):
    obj = wrapped(probe, "Brimle.PSD.IKeyedObject")
    assert type(obj) is psd.IKeyedObject
    assert obj.key is None  # the stand-in's default: a null key
    assert journal() == [("IKeyedObject", "get_Key", "#")]
    with pytest.raises(AttributeError):
        obj.key = 1


def test_a_broken_base_interface_binding_is_chained():
    r = run_child(f"""
        assert try_import() is None
        import brimle.psd as psd
        out = []
        for use in (lambda: psd.ImageLoadersRegistry.get_first_supported_descriptor_by_file_format(psd.FileFormat.PSD),
                    lambda: psd.IImageLoaderDescriptor._type_of(), lambda: psd.IImageDescriptor._type_of()):
            try:
                use()
                out.append(None)
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": f"{DESCRIPTOR}::btp_IsAssignable"})
    text = missing(DESCRIPTOR, "btp_IsAssignable")
    chained = ["one or more refereced type is not initialized", text]
    assert r.value == [chained, chained, [text, None]]
