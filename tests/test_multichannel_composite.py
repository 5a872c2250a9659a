"""A multichannel document's picture composited anew, each channel as a grayscale document's one channel: its
flattened layer, two layers merged, and the merged image a save writes after an edit are the float composite of the layers'
channels (a top layer with a soft alpha at an opacity over an opaque bottom), at 8 and 16 bits, read back raw
with psd-tools."""

import pytest

import deep_documents as dd

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

W, H, N = 8, 6, 3
OPACITY = 200


def layers(depth):
    full = dd.FULL[depth]
    y, x = np.mgrid[0:H, 0:W]
    bottom = {k: np.round(((x * 7 + y * 13 + k * 29) % 61 / 60) * full) for k in range(N)}
    bottom[-1] = np.full((H, W), full)
    ty, tx = np.mgrid[0:3, 0:4]
    top = {k: np.round((0.2 + 0.2 * k + 0.05 * tx) * full) for k in range(N)}
    top[-1] = np.round((0.25 + 0.25 * tx) * full)
    return bottom, top


def composite(depth):
    full = dd.FULL[depth]
    bottom, top = layers(depth)
    out = [bottom[k] / full for k in range(N)]
    a = top[-1] / full * OPACITY / 255
    for k in range(N):
        out[k][2:5, 2:6] = top[k] / full * a + out[k][2:5, 2:6] * (1 - a)
    return [o * full for o in out]


def document(tmp_path, depth):
    bottom, top = layers(depth)
    records = [dd.DeepLayer("bottom", 0, 0, {k: v.astype(int) for k, v in bottom.items()}),
               dd.DeepLayer("top", 2, 2, {k: v.astype(int) for k, v in top.items()}, opacity=255)]
    path = tmp_path / "multi.psd"
    path.write_bytes(dd.document(W, H, "MULTICHANNEL", depth, layers=records, merged=[bottom[k] for k in range(N)]))
    return path


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("how", ["flatten", "merge", "save after an edit"])
def test_a_multichannel_composite_is_each_channels_own(psd, tmp_path, depth, how):
    doc = psd.fileformats.psd.PsdImage(str(document(tmp_path, depth)))
    doc.layers[1].opacity = OPACITY
    if how == "flatten":
        doc.flatten_image()
    elif how == "merge":
        doc.merge_layers(doc.layers[0], doc.layers[1])
    out = tmp_path / "out.psd"
    doc.save(str(out))
    saved = psd_tools.PSDImage.open(str(out))
    want = composite(depth)
    if how != "save after an edit":
        (layer,) = list(saved)
        got = dd.layer_samples(saved, layer)
        assert (got[-1] == dd.FULL[depth]).all()
    else:
        assert len(saved) == 2
        got = dict(enumerate(dd.merged_samples(saved)))
    for k in range(N):
        assert np.abs(got[k].astype(float) - want[k]).max() <= 1.0, k
