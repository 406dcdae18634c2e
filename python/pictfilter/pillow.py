"""PICT for Pillow: ``import pictfilter.pillow`` and ``Image.open`` reads
pictures, ``Image.save(..., format="PICT")`` writes them.

    >>> import pictfilter.pillow
    >>> from PIL import Image
    >>> Image.open("photo.pict").save("photo.png")
    >>> Image.open("photo.png").save("small.pict", depth=8, dither=True)

Opening reads the picture's header and its first pixel map's description
only (``pict info``); the pixels are decoded on first use, by the same code
as ``pict convert``. Palette pictures open in mode "P" with their palette,
direct-colour ones in "RGB". Save options: ``depth`` (1, 4, 8, 24, default
the smallest exact one), ``dither`` and ``layout`` ("portable" or "filter").
"""

import os
import shutil
import tempfile

from PIL import Image, ImageFile, ImagePalette

import pictfilter
from . import _pictfilter

FORMAT = "PICT"
EXTENSIONS = (".pict", ".pct", ".pic")
MIME = "image/x-pict"


def _accept(prefix):
    # The version marker lies at offset 522 (or 10 without the preamble),
    # past the bytes Pillow shows here: _open decides.
    return True


class PictImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Apple QuickDraw picture"

    def _open(self):
        self.fp.seek(0)
        head = self.fp.read(_pictfilter.HEAD_LENGTH)
        if _pictfilter.picture_version(head) == 0:
            raise SyntaxError("not a PICT file")
        self._pict_folder = None
        path = self.filename if isinstance(self.filename, (str, bytes)) and self.filename else None
        if path is None or not os.path.isfile(path):
            # The module reads files by name: a stream is kept in a file of its own.
            self._pict_folder = tempfile.TemporaryDirectory(prefix="pictfilter-")
            path = os.path.join(self._pict_folder.name, "picture.pict")
            self.fp.seek(0)
            with open(path, "wb") as copy:
                shutil.copyfileobj(self.fp, copy)
        self._pict_path = path
        info = pictfilter.info(path)  # a picture the module refuses fails here, with pict's message
        self.info.update({"pict": info})
        if info.get("resolution"):
            self.info["dpi"] = tuple(info["resolution"])  # as Pillow's other plugins give it
        self._size = (info["width"], info["height"])
        self.mode = "P" if info["bitsPerPixel"] <= 8 else "RGB"
        if self.mode == "P":
            # Until the pixels are read: the palette comes with them.
            self.palette = ImagePalette.ImagePalette("RGB", bytes(768))
        self.tile = [("pict", (0, 0) + self.size, 0, None)]

    def load(self):
        if self.tile:
            pixels = pictfilter.load_pixels(self._pict_path, indices=True)
            pictfilter._notes(pixels.notes)
            size = (pixels.width, pixels.height)
            if pixels.channels == 1:
                decoded = Image.frombuffer("P", size, pixels, "raw", "P", 0, 1)
                self.palette = ImagePalette.raw("RGB", pixels.palette)
            else:
                # Pillow's RGB decoder takes bytes only (a copy).
                decoded = Image.frombytes("RGB", size, bytes(memoryview(pixels)))
            decoded.load()
            self.im = decoded.im
            self._size = size
            self.tile = []
            self.readonly = 0
            if self._pict_folder is not None:
                self._pict_folder.cleanup()
                self._pict_folder = None
            if self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)


# Pillow modes as rows the host takes: grey, RGB or RGBA bytes.
_SAVED_AS = {"1": "L", "L": "L", "RGB": "RGB", "RGBA": "RGBA", "LA": "RGBA", "RGBa": "RGBA",
             "PA": "RGBA", "CMYK": "RGB", "YCbCr": "RGB", "LAB": "RGB", "HSV": "RGB"}


def _save(im, fp, filename):
    options = im.encoderinfo
    mode = _SAVED_AS.get(im.mode)
    if mode is None:
        transparent = im.mode == "P" and ("transparency" in im.info or im.palette.mode == "RGBA")
        mode = "RGBA" if transparent else "RGB"
    image = im if im.mode == mode else im.convert(mode)
    channels = len(mode)
    rows = memoryview(image.tobytes()).cast("B", (image.height, image.width, channels))
    with tempfile.TemporaryDirectory(prefix="pictfilter-") as folder:
        # fltSave writes its own file by name; Pillow's stream gets its bytes.
        path = os.path.join(folder, "picture.pict")
        pictfilter.save(path, rows, depth=options.get("depth"), dither=options.get("dither", False),
                        layout=options.get("layout", "portable"))
        with open(path, "rb") as written:
            shutil.copyfileobj(written, fp)


# After all of Pillow's own formats: a file they take never reaches the
# PICT check, and a PICT check that fails says why with pict's words.
Image.init()
Image.register_open(FORMAT, PictImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, list(EXTENSIONS))
Image.register_mime(FORMAT, MIME)
