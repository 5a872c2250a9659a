"""Static methods without parameters take no arguments in the interpreter's own way (METH_NOARGS |
METH_STATIC): an argument is refused with the interpreter's text before any managed call, and the call
without arguments tests the class's validity and reaches its managed member."""

import pytest

from conftest import missing_member, raises, result_or_refusal, run_child, wrapper

# (module below brimle.psd, class, method, managed member); the last ones run through the stand-in.
STATICS = [
    ("", "Cache", "set_defaults", "call_000_SetDefaults"),
    ("", "FontSettings", "reset", "call_000_Reset"),
    ("", "FontSettings", "update_fonts", "call_000_UpdateFonts"),
    ("", "FontSettings", "get_fonts_folders", "call_000_GetFontsFolders"),
    ("", "FontSettings", "get_default_fonts_folders", "call_000_GetDefaultFontsFolders"),
    ("", "FontSettings", "clear_font_replacements", "call_000_ClearFontReplacements"),
    ("", "FontSettings", "remove_font_cache_file", "call_000_RemoveFontCacheFile"),
    ("", "OpenTypeFontsCache", "update_cache", "call_000_UpdateCache"),
    ("", "ColorPaletteHelper", "create_monochrome", "call_000_CreateMonochrome"),
    ("", "ColorPaletteHelper", "create_4_bit", "call_000_Create4Bit"),
    ("", "ColorPaletteHelper", "create_8_bit", "call_000_Create8Bit"),
    ("imageoptions", "RdOptimizerSettings", "create", "call_000_Create"),
    ("fileformats.psd.layers", "ShapeLayer", "create_instance", "call_000_CreateInstance"),
    ("fileformats.psd.layers.gradient", "SolidGradient", "generate_lfx_2_resource_nodes",
     "call_000_GenerateLfx2ResourceNodes"),
]
# The calls that change no setting of the session's stand-in.
HARMLESS = {"update_cache", "create_monochrome", "create_4_bit", "create_8_bit", "create", "create_instance",
            "generate_lfx_2_resource_nodes"}


def owner(psd, module, cls):
    obj = psd
    for part in filter(None, module.split(".")):
        obj = getattr(obj, part)
    return getattr(obj, cls)


@pytest.mark.parametrize("module, cls, method, member", STATICS, ids=[f"{c}.{m}" for _, c, m, _ in STATICS])
def test_an_argument_is_refused_with_the_interpreters_text(psd, calls, module, cls, method, member):
    fn = getattr(owner(psd, module, cls), method)
    raises(TypeError, f"{cls}.{method}() takes no arguments (1 given)", fn, 1)
    raises(TypeError, f"{cls}.{method}() takes no arguments (2 given)", fn, None, "x")
    with pytest.raises(TypeError, match=rf"^{cls}\.{method}\(\) takes no keyword arguments$"):
        fn(value=1)
    assert calls() == []
    if method in HARMLESS:
        result_or_refusal(fn)
        assert [m for _, m, _ in calls()] == [member]


def test_the_call_tests_the_validity_first():
    cache = wrapper("OpenTypeFontsCache")
    result = run_child("""
import brimle.psd as p
out = []
for call in (lambda: p.OpenTypeFontsCache.update_cache(), lambda: p.OpenTypeFontsCache.update_cache(1)):
    try:
        call()
        out.append(None)
    except TypeError as e:
        out.append(str(e))
emit(out)
""", env={"BRIMLE_STANDIN_HIDE": f"{cache}::call_000_UpdateCache"})
    text = missing_member(cache, "call_000_UpdateCache")
    assert result.value == [text, "OpenTypeFontsCache.update_cache() takes no arguments (1 given)"]
