# Decodes an icon PNG with PyPNG (independent of libpng) and checks every
# pixel against the drawing rule. Usage: check_icon.py file.png size r g b
import math
import sys

import png

path, n, col = sys.argv[1], int(sys.argv[2]), tuple(int(v) for v in sys.argv[3:6])
w, h, rows, info = png.Reader(filename=path).read()
assert (w, h) == (n, n), (w, h)
assert info["bitdepth"] == 8 and info["alpha"] and not info["greyscale"] and info["planes"] == 4, info
c = n / 2
r = c - 1
for y, row in enumerate(rows):
    row = list(row)
    for x in range(n):
        d = math.hypot(x + 0.5 - c, y + 0.5 - c)
        cover = min(1.0, max(0.0, r - d + 0.5))
        want = ((255, 255, 255) if d < 0.45 * r else col) + (int(255 * cover),)
        got = tuple(row[4 * x:4 * x + 4])
        assert got == want, (x, y, got, want)
print("ok")
