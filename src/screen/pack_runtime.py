#!/usr/bin/python3
"""Build-time tool (Windows builds): packs the WebRTC runtime the program carries.

pack_runtime.py OUT.xz OUT.cc STACK_DIR MODULE.dll

The pack is one xz stream of every file of the runtime, one after another in the order of the
table; OUT.cc is that table (name, size, SHA-256) compiled into the program, which checks each
unpacked file against it before anything is loaded (webrtc_runtime_win.cc)."""
import hashlib
import lzma
import os
import sys


def main():
    out_xz, out_cc, stack, module = sys.argv[1:5]
    files = [("zelk-webrtc.dll", module)]
    for root, _, names in os.walk(stack):
        for n in names:
            path = os.path.join(root, n)
            files.append((os.path.relpath(path, stack).replace(os.sep, "\\"), path))
    files.sort()
    table, blob = [], bytearray()
    for name, path in files:
        with open(path, "rb") as f:
            data = f.read()
        table.append((name, len(data), hashlib.sha256(data).hexdigest()))
        blob += data
    # One stream, so the copies of OpenSSL inside several of the DLLs compress as one.
    packed = lzma.compress(bytes(blob), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64,
                           preset=9 | lzma.PRESET_EXTREME)
    ident = hashlib.sha256("".join(f"{n}\n{s}\n{d}\n" for n, s, d in table).encode()).hexdigest()[:12]
    rows = "\n".join(f'    {{"{n.replace(chr(92), chr(92) * 2)}", {s}u, "{d}"}},' for n, s, d in table)
    text = f"""// Generated at build time by pack_runtime.py: the WebRTC runtime this program carries.
#include "screen/webrtc_runtime_win.h"

namespace zelk::screen {{

const RuntimeFile kRuntimeFiles[] = {{
{rows}
}};
const size_t kRuntimeFileCount = {len(table)};
const char kRuntimeID[] = "{ident}";
const uint64_t kRuntimePackSize = {len(packed)}u;

}}  // namespace zelk::screen
"""
    for path, data in ((out_xz, packed), (out_cc, text.encode())):
        old = open(path, "rb").read() if os.path.exists(path) else None
        if old != data:
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.replace(path + ".tmp", path)
    total = sum(s for _, s, _ in table)
    print(f"pack_runtime: {len(table)} files, {total} bytes, packed {len(packed)} bytes")


if __name__ == "__main__":
    main()
