"""Start-up of brimle.psd: what it binds and hands over, and every failure with its code and cause chain."""

import os

import pytest

from conftest import ASSEMBLY_DIR, VARIANTS, make_runtime_folder, run_child, startup_error, MEMBER_NOT_FOUND, missing_member

EXCHANGE = "Brimle.Kovrin.Interop.ExchangeHost"
OBJECT = "Brimle.Kovrin.Interop.ObjectHost"
ASSEMBLY = "WrpInterop.Brimle.PSD"


def test_import_binds_both_hosts_in_order_and_hands_over_callbacks():
    # In a fresh interpreter: other tests clear the journal of this one.
    r = run_child("""
        assert try_import() is None
        import brimle_standin_probe as probe
        emit([probe.bindings(), probe.journal(), all(probe.handed_over().values())])
    """)
    bindings, journal, handed_over = r.value
    bound = [(t, m) for (a, t, m, rc) in bindings if a == ASSEMBLY and rc == 0]
    assert bound[:26] == [(EXCHANGE, m) for m in (
        "GetTypeName", "SetExceptionCallback", "SetCatchAndClearErrorCallback", "SetU16StrBuilderCallback",
        "SetPyUnraisableStrBuilderCallback", "SetPyStrBuilderCallback", "SetPyBytesBuilderCallback",
        "SetPyObjApiCallbacks", "SetPyStaticCallbacks", "SetPyGenericCallbacks", "FreePendingArgs",
        "FreeInstance", "FreeInstance", "InitServices", "BoxStcTarget")] + [(OBJECT, m) for m in (
        "ToStringOfObj", "ToStringOfStc", "GetHashOfObj", "GetHashOfStc", "IsEqualsOfObj", "IsEqualsOfStc",
        "IsTypeOf", "GetTypeName", "GetObjType", "GetStcType", "Dispose")]
    calls = [m for (t, m, _) in journal if t == EXCHANGE][:10]
    assert calls == ["SetExceptionCallback", "SetCatchAndClearErrorCallback", "SetU16StrBuilderCallback",
                     "SetPyStrBuilderCallback", "SetPyUnraisableStrBuilderCallback", "SetPyObjApiCallbacks",
                     "SetPyStaticCallbacks", "SetPyGenericCallbacks", "SetPyBytesBuilderCallback", "InitServices"]
    assert handed_over


def test_default_domain_properties(probe):
    props = probe.domain_properties()
    keys = [k for k, _ in props]
    assert keys == ["TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS", "NATIVE_DLL_SEARCH_DIRECTORIES",
                    "AppDomainCompatSwitch"]
    values = dict(props)
    assert values["TRUSTED_PLATFORM_ASSEMBLIES"] == ""
    assert values["AppDomainCompatSwitch"] == "UseLatestBehaviorWhenTFMNotSpecified"
    assert values["APP_PATHS"] == values["APP_NI_PATHS"] == values["NATIVE_DLL_SEARCH_DIRECTORIES"]
    assert values["APP_PATHS"].split(":")[0] == ASSEMBLY_DIR
    assert probe.domain_exe_path() == os.path.realpath("/proc/self/exe")


# (environment, code, the chain below the start-up error as (type, text) with None for "any text")
SIBLING_FAILURES = {
    "ruvo without capsule": (
        {"BRIMLE_STANDIN_RUVO_OMIT_CAPSULES": "brimle.ruvo._C_APIF"}, -1008,
        [("ImportError", "can't import capsule 'brimle.ruvo._C_APIF'"), ("AttributeError", None)]),
    "sendarlow without VERSION": (
        {"BRIMLE_STANDIN_SENDARLOW_VERSION": "absent"}, -1009,
        [("ImportError", "Unable to import module dependencies. Cannot import the brimle.sendarlow module. The "
          "brimle.sendarlow module found does not have 'VERSION' attribute to check version compatibility.")]),
    "trondelmique without threshold": (
        {"BRIMLE_STANDIN_TRONDELMIQUE_THRESHOLD": "absent"}, -1009,
        [("ImportError", "Unable to import module dependencies. Cannot import the brimle.trondelmique module. The "
          "brimle.trondelmique module found does not have 'BACKWARD_COMPATIBILITY_THRESHOLD' attribute to check "
          "version compatibility.")]),
    "sendarlow capsule with a null slot": (
        {"BRIMLE_STANDIN_SENDARLOW_NULL_SLOTS": "brimle.sendarlow._C_APITV1_Color:1"}, -1009,
        [("ImportError", "can't import capsule 'brimle.sendarlow._C_APITV1_Color'"),
         ("ImportError", "capsule 'brimle.sendarlow._C_APITV1_Color' has no function in slot 1")]),
    "ruvo capsule with a null slot": (
        {"BRIMLE_STANDIN_RUVO_NULL_SLOTS": "brimle.ruvo._C_APIF:0"}, -1008,
        [("ImportError", "can't import capsule 'brimle.ruvo._C_APIF'"),
         ("ImportError", "capsule 'brimle.ruvo._C_APIF' has no function in slot 0")]),
    "ruvo VERSION of a foreign kind": (
        {"BRIMLE_STANDIN_RUVO_VERSION": "foreign"}, -1008,
        [("ImportError", "Unable to import module dependencies. Cannot import the brimle.ruvo module. The 'VERSION' "
          "attribute of the brimle.ruvo module is not a module version object ('tuple').")]),
}


@pytest.mark.parametrize("case", sorted(SIBLING_FAILURES))
def test_sibling_failures(case):
    env, code, below = SIBLING_FAILURES[case]
    r = run_child("emit(try_import())", env=env)
    chain = r.value
    assert chain[0] == ["ImportError", startup_error(code)]
    assert len(chain) == 1 + len(below), chain
    for (kind, text), got in zip(below, chain[1:]):
        assert got[0] == kind
        if text is not None:
            assert got[1] == text


def test_absent_ruvo_chains_dependency_error_over_module_not_found():
    r = run_child("""
        sys.modules['brimle.ruvo'] = None
        emit(try_import())
    """)
    chain = r.value
    assert chain[0] == ["ImportError", startup_error(-1008)]
    assert chain[1] == ["ImportError", "Unable to import module dependencies. Cannot import the brimle.ruvo module. "
                        "The module not found or errors occurred while initializing it."]
    assert chain[2][0] == "ModuleNotFoundError"
    assert len(chain) == 3


def test_missing_bitmap_capsule_stops_before_the_reflection_sibling():
    r = run_child("""
        err = try_import()
        emit([err, 'brimle.trondelmique' in sys.modules])
    """, env={"BRIMLE_STANDIN_SENDARLOW_OMIT_CAPSULES": "brimle.sendarlow._C_APIT_Bitmap"})
    chain, reflection_imported = r.value
    assert chain[0] == ["ImportError", startup_error(-1009)]
    assert chain[1] == ["ImportError", "can't import capsule 'brimle.sendarlow._C_APIT_Bitmap'"]
    assert not reflection_imported


@pytest.mark.parametrize("version, threshold, message", [
    ("24.5.3.0", "24.5.3.0", None),
    ("25.0.0.0", "22.6.0.0", None),
    ("24.5.2.9", "22.6.0.0", "Unable to import module dependencies. Cannot import the brimle.ruvo module. The "
     "brimle.ruvo module found has a version ('24.5.2.9') that is lower than the referenced version of that module "
     "('24.5.3.0')."),
    ("25.0.0.0", "24.5.3.1", "Unable to import module dependencies. Cannot import the brimle.ruvo module. The "
     "installed version of the module ('25.0.0.0') is not compatible with the referenced vesion of the module "
     "('24.5.3.0'). The installed version of the module is not compatible with the module versions < '24.5.3.1'. "
     "Update dendend module 'brimle.psd' to a latest version."),
])
def test_version_window(version, threshold, message):
    r = run_child("emit(try_import())", env={"BRIMLE_STANDIN_RUVO_VERSION": version,
                                            "BRIMLE_STANDIN_RUVO_THRESHOLD": threshold})
    if message is None:
        assert r.value is None, r.value
    else:
        assert r.value == [["ImportError", startup_error(-1008)], ["ImportError", message]]


def host_chain(env):
    r = run_child("emit(try_import())", env=env)
    assert r.value is not None, r.stderr
    assert r.value[0] == ["ImportError", startup_error(-1007)]
    assert len(r.value) == 2, r.value
    return r.value[1]


def test_wrap_library_missing(tmp_path):
    # No runtime folder under the variable: the executable's folder is used, and holds no wrap library.
    assert host_chain({"NETCORE_WRAPPER_NETCORE_DIR_brimle": str(tmp_path)}) == ["TypeError", "DynamicLibrary::load"]


def test_runtime_not_loadable():
    assert host_chain({"BRIMLE_STANDIN_WRAP_LOAD_FAILS": "1"}) == ["TypeError", "init coreclr wap"]


def test_domain_creation_failure_lists_domain_and_properties():
    kind, text = host_chain({"BRIMLE_STANDIN_WRAP_INIT_RC": "-5"})
    assert kind == "TypeError"
    exe = os.path.realpath("/usr/bin/python3")
    assert text.startswith("coreclr_initialize failed (0xfffffffb) [<APP_DOMAIN_NAME>='BrimleCLRHostDomain',"
                           f"<HOST_EXE_PATH>='{exe}',<TRUSTED_PLATFORM_ASSEMBLIES>='',<APP_PATHS>='")
    assert text.endswith(",<AppDomainCompatSwitch>='UseLatestBehaviorWhenTFMNotSpecified']")
    assert text.count("<APP_NI_PATHS>=") == text.count("<NATIVE_DLL_SEARCH_DIRECTORIES>=") == 1


@pytest.mark.parametrize("export", ["load", "initialize", "create_delegate", "is_domain_initialized", "shutdown"])
def test_wrap_export_missing(tmp_path, export):
    make_runtime_folder(str(tmp_path), "netcore9.0",
                        wrap_source=os.path.join(VARIANTS, f"without_{export}", "libbrimle.embed.coreclrwrap.so"))
    assert host_chain({"NETCORE_WRAPPER_NETCORE_DIR_brimle": str(tmp_path)}) == [
        "TypeError", f"No such symbol: coreclr_wrap_{export}"]


@pytest.mark.parametrize("hidden, member, handed_over", [
    ([f"{EXCHANGE}::InitServices=-2"], "InitServices", False),
    ([f"{EXCHANGE}::SetPyStrBuilderCallback", f"{EXCHANGE}::SetPyUnraisableStrBuilderCallback"],
     "SetPyUnraisableStrBuilderCallback", False),
    ([f"{OBJECT}::Dispose"], "Dispose", True),
])
def test_missing_host_member(hidden, member, handed_over):
    r = run_child("""
        err = try_import()
        import brimle_standin_probe as p
        emit([err, p.handed_over()["services_started"], [m for (t, m, a) in p.journal()]])
    """, env={"BRIMLE_STANDIN_HIDE": ";".join(hidden)})
    chain, services_started, calls = r.value
    type_name = OBJECT if member == "Dispose" else EXCHANGE
    code = -2 if member == "InitServices" else MEMBER_NOT_FOUND
    assert chain == [["ImportError", startup_error(-1007)], ["TypeError", missing_member(type_name, member, code)]]
    assert services_started == handed_over
    assert ("InitServices" in calls) == handed_over
    if not handed_over:
        assert calls == []


def test_assembly_folder_that_cannot_be_opened_leaves_the_runtime_folder_alone(tmp_path):
    r = run_child("""
        err = try_import()
        import brimle_standin_probe as p
        emit([err, dict(p.domain_properties())["APP_PATHS"]])
    """, env={"NETCORE_WRAPPER_ASSEMBLY_DIR_brimle": str(tmp_path / "missing")})
    chain, app_paths = r.value
    from conftest import RUNTIME_DIR
    assert app_paths == RUNTIME_DIR
    assert chain == [["ImportError", startup_error(-1007)],
                     ["TypeError", missing_member(EXCHANGE, "GetTypeName", -2147024894)]]


def test_second_import_after_a_failed_host_start_reports_it_again():
    r = run_child("""
        import brimle_standin_probe as p
        first = try_import()
        binds_after_first = len(p.bindings())
        second = try_import()
        emit([first, second, binds_after_first, len(p.bindings())])
    """, env={"BRIMLE_STANDIN_WRAP_LOAD_FAILS": "1"})
    first, second, binds_first, binds_second = r.value
    assert first == second == [["ImportError", startup_error(-1007)], ["TypeError", "init coreclr wap"]]
    assert binds_first == binds_second == 0
    assert r.returncode == 0, r.stderr


def test_second_import_after_a_missing_member_fails_the_same_way():
    r = run_child("""
        first = try_import()
        second = try_import()
        emit([first, second])
    """, env={"BRIMLE_STANDIN_HIDE": f"{OBJECT}::GetStcType"})
    first, second = r.value
    assert first == second
    assert first[1] == ["TypeError", missing_member(OBJECT, "GetStcType")]


@pytest.mark.parametrize("enabled, env", [
    (True, {}), (False, {}), (True, {"BRIMLE_STANDIN_WRAP_LOAD_FAILS": "1"}),
], ids=["enabled", "disabled", "failed start"])
def test_the_collector_is_as_the_importer_left_it(enabled, env):
    # The start-up holds the cyclic collector off while it builds the package; afterwards (and after a
    # failed start) it is on or off as before, and it collects again.
    r = run_child(f"""
        import gc
        gc.enable() if {enabled} else gc.disable()
        err = try_import()
        after_import = gc.isenabled()
        gc.enable()
        class Cycle:
            pass
        c = Cycle(); c.self = c; del c
        emit([err is None, after_import, gc.collect() > 0])
    """, env=env)
    assert r.returncode == 0, r.stderr
    imported, after, collected = r.value
    assert imported == (not env) and after == enabled and collected
