"""Large canvases are reused: an operation repeated on an image that keeps its results (a rotation, a quarter
turn, a resize to and fro, a blur, on 8-bit pixels and on a 16-bit document's planes) faults in no new canvas
once its first calls have run. The child process runs without huge pages, so that a canvas mapped anew is
thousands of faults."""

import pytest

from conftest import SANITIZED, run_child

pytestmark = pytest.mark.skipif(SANITIZED, reason="the sanitizers' allocator maps its own pages")

CASES = {
    "rotate": "image.rotate(7.5, False, psd.Color.red)",
    "turn": "image.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE)",
    "resize": "image.resize(2400, 2000, psd.ResizeType.BILINEAR_RESAMPLE) if image.width == 2048 else "
              "image.resize(2048, 2048, psd.ResizeType.BILINEAR_RESAMPLE)",
    "blur": "image.filter(psd.Rectangle(0, 0, image.width, image.height), GaussianBlurFilterOptions(2, 1.0))",
}


@pytest.fixture(scope="module")
def deep_file(tmp_path_factory):
    """A 16-bit RGB document of one 2048 x 2048 layer of noise."""
    import numpy as np
    from deep_documents import DeepLayer, document
    rng = np.random.default_rng(5)
    channels = {c: rng.integers(0, 65536, (2048, 2048), np.uint16) for c in (0, 1, 2)}
    channels[-1] = np.full((2048, 2048), 65535, np.uint16)
    path = tmp_path_factory.mktemp("deep") / "deep.psd"
    path.write_bytes(document(2048, 2048, "RGB", 16, [DeepLayer("noise", 0, 0, channels)]))
    return str(path)


@pytest.mark.parametrize("kind", ["raster", "deep"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_a_repeated_operation_faults_in_no_new_pages(case, kind, deep_file):
    result = run_child(f"""
        import ctypes, io, resource
        ctypes.CDLL(None).prctl(41, 1, 0, 0, 0)  # PR_SET_THP_DISABLE: pages of 4 KB
        import numpy as np
        from PIL import Image
        import brimle.psd as psd
        from brimle.psd.fileformats.psd import PsdImage
        from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
        if {kind!r} == "raster":
            rgba = np.random.default_rng(5).integers(0, 256, (2048, 2048, 4), np.uint8)
            rgba[..., 3] = 255
            out = io.BytesIO()
            Image.fromarray(rgba, "RGBA").save(out, "PNG", compress_level=0)
            image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(out.getvalue()))).value
        else:
            image = PsdImage({deep_file!r})
        faults = []
        for k in range(7):
            before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
            {CASES[case]}
            faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
        emit(faults)
    """)
    assert result.value is not None, result.stderr
    faults = result.value
    # A canvas of 2048 x 2048 ARGB pixels, or 16-bit samples, mapped anew is 4096 or 2048 faults a plane; what
    # is left are the operations' small buffers.
    assert max(faults[4:]) < 512, faults
