"""The Pillow plugin: Image.open gives pict's pixels, lazily; Image.save
writes what pict writes."""

import io
import os
import warnings

import pytest
from PIL import Image, UnidentifiedImageError

import pictfilter
import pictfilter.pillow
from pict_reference import corpus_files, corpus_id, pict_run

SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "host", "samples", "sunset.pict")


@pytest.mark.parametrize("path", corpus_files(), ids=corpus_id)
def test_corpus_opens_as_pict_converts(path, pict_results):
    result = pict_results[path]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            with Image.open(path) as image:
                rgb = image.convert("RGB").tobytes()
                size = image.size
        except pictfilter.Error as error:
            assert error.status == result.status != 0
            assert "pict: " + str(error) == result.failure
            return
        except UnidentifiedImageError:
            # No version marker: pict refuses the file as not a picture.
            assert result.status == 5, result.failure
            return
    assert result.status == 0, result.failure
    assert size == (result.width, result.height)
    assert rgb == result.rgb


def test_open_reads_the_header_and_pixels_come_on_load(tmp_path):
    image = Image.open(SAMPLE)  # the header only: nothing decoded yet
    assert (image.format, image.mode, image.size) == ("PICT", "P", (192, 128))
    assert image.info["pict"]["bitsPerPixel"] == 4
    assert image.info["dpi"] == tuple(image.info["pict"]["resolution"])
    image.load()
    # A picture cut short is refused at once, as info and convert refuse it
    # (the renderer reads the whole picture to know what it draws).
    data = open(SAMPLE, "rb").read()
    cut = tmp_path / "cut.pict"
    cut.write_bytes(data[:len(data) // 2])
    with pytest.raises(pictfilter.FormatError) as caught:
        Image.open(cut)
    run = pict_run("convert", str(cut), str(tmp_path / "out.png"))
    assert "pict: " + str(caught.value) == run.stderr.decode().splitlines()[-1]


def test_palette_pictures_open_in_mode_p_with_their_palette(tmp_path):
    with Image.open(SAMPLE) as image:
        image.load()
        assert image.mode == "P"
        direct = pictfilter.load(SAMPLE)
        assert image.convert("RGB").tobytes() == direct.tobytes()
        assert len(image.getpalette()) == 3 * 16


def test_streams_open_and_save(tmp_path):
    buffer = io.BytesIO(open(SAMPLE, "rb").read())
    with Image.open(buffer) as image:
        rgb = image.convert("RGB")
    out = io.BytesIO()
    rgb.save(out, format="PICT")
    out.seek(0)
    with Image.open(out) as again:
        assert again.convert("RGB").tobytes() == rgb.tobytes()


# Saved through Pillow, the bytes are pict's for the same options.
@pytest.mark.parametrize("options", [{}, {"depth": 24}, {"depth": 4, "dither": True},
                                     {"depth": 8, "layout": "filter"}, {"depth": 1}])
def test_save_options_are_picts(tmp_path, options):
    with Image.open(SAMPLE) as image:
        image.convert("RGB").save(tmp_path / "in.ppm")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", pictfilter.Note)
            image.save(tmp_path / "pillow.pict", format="PICT", **options)
    args = ["convert", "-q"]
    for key, value in options.items():
        args += [f"--{key}"] if value is True else [f"--{key}", str(value)]
    assert pict_run(*args, str(tmp_path / "in.ppm"), str(tmp_path / "pict.pict")).returncode == 0
    assert (tmp_path / "pillow.pict").read_bytes() == (tmp_path / "pict.pict").read_bytes()


def test_modes_pillow_has_are_saved_as_their_colours(tmp_path):
    with Image.open(SAMPLE) as image:
        rgb = image.convert("RGB")
    for mode in ("1", "L", "RGBA", "LA", "CMYK", "P", "I;16"):
        source = rgb.convert(mode) if mode != "I;16" else rgb.convert("L").convert("I;16")
        source.save(tmp_path / "x.pict")  # the extension picks the format
        with Image.open(tmp_path / "x.pict") as back:
            expected = source.convert("RGB") if mode != "I;16" else rgb.convert("L").convert("RGB")
            assert back.convert("RGB").tobytes() == expected.tobytes(), mode


def test_other_files_are_left_to_other_plugins(tmp_path):
    (tmp_path / "noise.bin").write_bytes(os.urandom(2000))
    with pytest.raises(UnidentifiedImageError):
        Image.open(tmp_path / "noise.bin")
    Image.new("RGB", (3, 2), (1, 2, 3)).save(tmp_path / "x.png")
    with Image.open(tmp_path / "x.png") as png:
        assert png.format == "PNG"
