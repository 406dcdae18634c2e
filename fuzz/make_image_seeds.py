#!/usr/bin/env python3
"""Writes the image readers' fuzzer seeds: tiny valid BMP, PNM and PNG files,
one for each layout the host's readers take apart (header kinds, depths, bit
fields, row orders, plain and raw Netpbm, PAM tuple types, PNG colour types,
bit depths, transparency and interlacing).
    fuzz/make_image_seeds.py [FOLDER]   (default fuzz/seeds/images)
"""
import os
import struct
import sys
import zlib

W, H = 5, 3


def rgb(x, y):
    return (x * 60) & 255, (y * 120) & 255, (x * 30 + y * 40) & 255


# --- BMP ---------------------------------------------------------------------
def bmp(bits, header=40, top_down=False, masks=None, compression=0, palette=None):
    def row_bytes(y):
        out = bytearray()
        if bits <= 8:
            acc, n = 0, 0
            for x in range(W):
                acc = acc << bits | (x + y) % (1 << bits)
                n += bits
                if n == 8:
                    out.append(acc)
                    acc, n = 0, 0
            if n:
                out.append(acc << (8 - n))
        else:
            for x in range(W):
                r, g, b = rgb(x, y)
                if bits == 24:
                    out += bytes((b, g, r))
                elif bits == 16:
                    out += struct.pack('<H', (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                else:
                    out += struct.pack('<I', (x * 50) << 24 | r << 16 | g << 8 | b)
        while len(out) % 4:
            out.append(0)
        return bytes(out)

    rows = [row_bytes(y) for y in range(H)]
    pixels = b''.join(rows if top_down else reversed(rows))
    if palette is None and bits <= 8:
        palette = [(i * 40 & 255, 255 - i * 30 & 255, i * 90 & 255) for i in range(1 << bits)]
    if header == 12:
        info = struct.pack('<IHHHH', 12, W, H, 1, bits)
        table = b''.join(bytes((b, g, r)) for r, g, b in palette or [])
    else:
        info = struct.pack('<IiiHHIIiiII', header, W, -H if top_down else H, 1, bits, compression,
                           len(pixels), 2835, 2835, len(palette or []), 0)
        extra = b''
        if masks is not None and header == 40:
            extra = b''.join(struct.pack('<I', m) for m in masks)
        elif header > 40:
            m = list(masks or [0, 0, 0, 0]) + [0] * 4
            info += b''.join(struct.pack('<I', v) for v in m[:4])
            info += b'\0' * (header - len(info))
        info += extra
        table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette or [])
    offset = 14 + len(info) + len(table)
    head = b'BM' + struct.pack('<IHHI', offset + len(pixels), 0, 0, offset)
    return head + info + table + pixels


# --- PNM ---------------------------------------------------------------------
def pnm(kind, maxval=255, plain=False):
    lines = []
    samples = []
    for y in range(H):
        for x in range(W):
            r, g, b = rgb(x, y)
            scale = lambda v: v * maxval // 255
            if kind == 'pbm':
                samples.append([(x + y) % 2])
            elif kind == 'pgm':
                samples.append([scale(r)])
            else:
                samples.append([scale(r), scale(g), scale(b)])
    magic = {'pbm': 1, 'pgm': 2, 'ppm': 3}[kind] + (0 if plain else 3)
    head = 'P%d\n# seed\n%d %d\n' % (magic, W, H)
    if kind != 'pbm':
        head += '%d\n' % maxval
    if plain:
        body = '\n'.join(' '.join(str(v) for v in s) for s in samples) + '\n'
        return (head + body).encode()
    if kind == 'pbm':
        data = bytearray()
        for y in range(H):
            acc = 0
            for x in range(8):
                acc = acc << 1 | (samples[y * W + x][0] if x < W else 0)
            data.append(acc)
        return head.encode() + bytes(data)
    fmt = '>H' if maxval > 255 else 'B'
    return head.encode() + b''.join(struct.pack(fmt, v) for s in samples for v in s)


def pam(depth, tuple_type, maxval=255):
    head = 'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\n' % (W, H, depth, maxval)
    if tuple_type:
        head += 'TUPLTYPE %s\n' % tuple_type
    head += 'ENDHDR\n'
    fmt = '>H' if maxval > 255 else 'B'
    data = b''
    for y in range(H):
        for x in range(W):
            r, g, b = rgb(x, y)
            values = {1: [r], 2: [r, x * 60], 3: [r, g, b], 4: [r, g, b, x * 60]}[depth]
            if tuple_type == 'BLACKANDWHITE':
                values = [(x + y) % 2]
            data += b''.join(struct.pack(fmt, v * maxval // 255 if maxval != 1 else v) for v in values)
    return head.encode() + data


# --- PNG ---------------------------------------------------------------------
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png(colour, depth, interlace=False, trns=None, plte=None):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]

    def sample(x, y, k):
        r, g, b = rgb(x, y)
        if colour == 3:
            return (x + y * W) % len(plte)
        v = (r, g, b, x * 60)[k] if channels >= 3 else (r, x * 60)[k]
        return v * ((1 << depth) - 1) // 255

    def scanline(xs, y):
        bits = ''
        out = bytearray([0])
        for x in xs:
            for k in range(channels):
                v = sample(x, y, k)
                if depth == 16:
                    out += struct.pack('>H', v)
                elif depth == 8:
                    out.append(v)
                else:
                    bits += format(v, '0%db' % depth)
        if bits:
            bits += '0' * (-len(bits) % 8)
            out += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        return bytes(out)

    raw = b''
    if interlace:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        for x0, y0, dx, dy in passes:
            xs = list(range(x0, W, dx))
            if xs:
                for y in range(y0, H, dy):
                    raw += scanline(xs, y)
    else:
        for y in range(H):
            raw += scanline(range(W), y)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, colour, 0, 0, int(interlace)))
    if plte:
        out += chunk(b'PLTE', b''.join(bytes(c) for c in plte))
    if trns is not None:
        out += chunk(b'tRNS', trns)
    return out + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'seeds', 'images')
    os.makedirs(folder, exist_ok=True)
    four = [(i * 60, 255 - i * 60, 128) for i in range(4)]
    seeds = {
        'bmp-1bit.bmp': bmp(1),
        'bmp-4bit.bmp': bmp(4),
        'bmp-8bit-short-palette.bmp': bmp(8, palette=[(i * 30, i * 20, 255 - i * 10) for i in range(8)]),
        'bmp-24bit.bmp': bmp(24),
        'bmp-24bit-top-down.bmp': bmp(24, top_down=True),
        'bmp-os2-core-4bit.bmp': bmp(4, header=12),
        'bmp-16bit-555.bmp': bmp(16),
        'bmp-16bit-bitfields.bmp': bmp(16, compression=3, masks=[0x7C00, 0x03E0, 0x001F]),
        'bmp-32bit.bmp': bmp(32),
        'bmp-v5-32bit-alpha.bmp': bmp(32, header=124, compression=3,
                                      masks=[0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000]),
        'pnm-plain.pbm': pnm('pbm', plain=True),
        'pnm-raw.pbm': pnm('pbm'),
        'pnm-plain.pgm': pnm('pgm', maxval=15, plain=True),
        'pnm-raw.pgm': pnm('pgm'),
        'pnm-plain.ppm': pnm('ppm', plain=True),
        'pnm-raw.ppm': pnm('ppm'),
        'pnm-raw-16bit.ppm': pnm('ppm', maxval=1000),
        'pam-grayscale.pam': pam(1, 'GRAYSCALE'),
        'pam-grayscale-alpha.pam': pam(2, 'GRAYSCALE_ALPHA'),
        'pam-rgb-16bit.pam': pam(3, 'RGB', maxval=65535),
        'pam-rgb-alpha.pam': pam(4, 'RGB_ALPHA'),
        'pam-blackandwhite.pam': pam(1, 'BLACKANDWHITE', maxval=1),
        'png-grey-1bit.png': png(0, 1),
        'png-grey-8bit-trns.png': png(0, 8, trns=struct.pack('>H', 0)),
        'png-rgb-8bit.png': png(2, 8),
        'png-rgb-16bit.png': png(2, 16),
        'png-palette-2bit-trns.png': png(3, 2, plte=four, trns=bytes((0, 128))),
        'png-grey-alpha-8bit.png': png(4, 8),
        'png-rgba-8bit-interlaced.png': png(6, 8, interlace=True),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
