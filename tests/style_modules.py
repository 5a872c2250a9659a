"""The layer-style modules as fixtures (layer effects, fill settings, gradients), shared by their tests."""

import pytest


@pytest.fixture(scope="module")
def le(psd):
    from brimle.psd.fileformats.psd.layers import layereffects
    return layereffects


@pytest.fixture(scope="module")
def fs(psd):
    from brimle.psd.fileformats.psd.layers import fillsettings
    return fillsettings


@pytest.fixture(scope="module")
def gr(psd):
    from brimle.psd.fileformats.psd.layers import gradient
    return gradient
