"""A 16-bit document converted to another mode at depth (CMYK 16) keeps its depth through the edits made around
the conversion: a layer added before or after it, a flatten before or after it. The merged image the save
composites anew, and the bottom layer's channels, equal the conversion of the unedited document sample for
sample (read back raw with psd-tools), for a document with a layer and for one read without layers. The
composite had been made at 8 bits whenever the merged image was composited anew."""

import pytest

import deep_documents as dd

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

W, H = 8, 6


def source(tmp_path, layered):
    y, x = np.mgrid[0:H, 0:W]
    colours = {k: (x * 977 + y * 3011 + k * 10007) % 60000 + 1000 for k in range(3)}
    layers = [dd.DeepLayer("bottom", 0, 0, {**colours, -1: np.full((H, W), 65535)})] if layered else []
    path = tmp_path / f"source{int(layered)}.psd"
    path.write_bytes(dd.document(W, H, "RGB", 16, layers=layers, merged=[colours[k] for k in range(3)]))
    return path


def saved(psd, path, tmp_path, steps):
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions

    doc = psd.fileformats.psd.PsdImage(str(path))
    for step in steps:
        if step == "convert":
            options = PsdOptions()
            options.color_mode, options.channel_bits_count = ColorModes.CMYK, 16
            doc.convert(options)
        elif step == "layer":
            doc.add_regular_layer()
        elif step == "flatten":
            doc.flatten_image()
    out = tmp_path / ("-".join(steps) + ".psd")
    doc.save(str(out))
    return psd_tools.PSDImage.open(str(out))


@pytest.mark.parametrize("layered", [True, False], ids=["a layer", "no layers"])
@pytest.mark.parametrize("steps", [("convert", "layer"), ("layer", "convert"), ("convert", "flatten"),
                                   ("flatten", "convert")], ids="-".join)
def test_edits_around_a_conversion_keep_its_samples(psd, tmp_path, layered, steps):
    path = source(tmp_path, layered)
    plain = saved(psd, path, tmp_path, ("convert",))
    want = dd.merged_samples(plain)
    got = saved(psd, path, tmp_path, steps)
    assert (got.color_mode, got.depth) == (plain.color_mode, 16)
    for k, plane in enumerate(dd.merged_samples(got)[:4]):
        assert np.array_equal(plane, want[k]), k
    bottom = dd.layer_samples(got, list(got)[0])
    for k in range(4):
        assert np.array_equal(bottom[k], want[k]), k
