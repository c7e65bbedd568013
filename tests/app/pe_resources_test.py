#!/usr/bin/python3
"""Reads the shipped PE files the way Windows' file properties do, with pefile (not our code):
version strings, the fixed version, the icon group with its sizes, and that the files are
stripped with their debug information beside them.

pe_resources_test.py PRODUCT_VERSION ORG_NAME FILE..."""
import os
import re
import struct
import sys

import pefile

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
# What the program's import table may name: the KnownDLLs of Windows 10 and 11, which the loader
# takes from the system folder only. Any other DLL is delay-loaded (cmake/delay_load.cmake), or
# one beside the program in a Downloads folder would be loaded before the program's first line.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
              "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
              "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
              "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll"}


def strings(pe):
    out = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            if entry.Key == b"StringFileInfo":
                for table in entry.StringTable:
                    out.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return out


def resources(pe, kind):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == kind:
            for name in entry.directory.entries:
                for lang in name.directory.entries:
                    data = lang.data.struct
                    yield name.id, pe.get_data(data.OffsetToData, data.Size)


def check(path, version, org, failures):
    def expect(ok, what):
        if not ok:
            failures.append(f"{os.path.basename(path)}: {what}")

    pe = pefile.PE(path)
    s = strings(pe)
    name = os.path.basename(path)
    for key, want in [("CompanyName", org), ("FileDescription", "Remote Support"), ("ProductName", "Remote Support"),
                      ("FileVersion", version + ".0"), ("OriginalFilename", name), ("InternalName", name)]:
        expect(s.get(key) == want, f"{key} is {s.get(key)!r}, not {want!r}")
    expect(re.fullmatch(re.escape(version) + r" \([0-9a-f]{7}(-dirty)?\)", s.get("ProductVersion", "")),
           f"ProductVersion {s.get('ProductVersion')!r} is not the version with the revision")
    fixed = (getattr(pe, "VS_FIXEDFILEINFO", None) or [None])[0]
    major, minor, patch = (int(x) for x in version.split("."))
    expect(fixed and (fixed.FileVersionMS, fixed.FileVersionLS) == ((major << 16) | minor, patch << 16),
           "no fixed file version, or one that differs from the product version")

    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        expect(False, "no resources")
        return
    icons = dict(resources(pe, pefile.RESOURCE_TYPE["RT_ICON"]))
    groups = list(resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
    expect(len(groups) == 1, f"{len(groups)} icon groups")
    if groups:
        data = groups[0][1]
        _, kind, count = struct.unpack_from("<HHH", data)
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            side = w or 256
            sizes.append(side)
            image = icons.get(icon_id, b"")
            expect(len(image) == size, f"icon {icon_id} is missing or of another size")
            # Each image is a PNG whose header gives the size the group names.
            ok = image[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", image[16:24]) == (side, side)
            expect(ok and bits == 32, f"icon image {side}px is not a {side}x{side} 32-bit PNG")
        expect(kind == 1 and sorted(sizes) == ICON_SIZES, f"icon sizes {sorted(sizes)}, not {ICON_SIZES}")

    # Stripped: no symbols, no DWARF sections; the one section with a long name is the link to the
    # debug file beside (.gnu_debuglink: the file's name, then its CRC).
    link = (name + ".debug\0").encode()
    if name.endswith(".exe"):
        pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        imported = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
        expect(imported <= KNOWN_DLLS, f"imports DLLs that are not KnownDLLs: {sorted(imported - KNOWN_DLLS)}")

    debug = [sec.Name.rstrip(b"\0").decode(errors="replace") for sec in pe.sections
             if sec.Name.startswith(b".debug") or (sec.Name.startswith(b"/") and not sec.get_data().startswith(link))]
    links = [sec for sec in pe.sections if sec.get_data().startswith(link)]
    expect(not debug and pe.FILE_HEADER.NumberOfSymbols == 0, f"not stripped (sections {debug})")
    expect(len(links) == 1 and os.path.getsize(path + ".debug") > 0, "no debug information beside it")


def main():
    version, org, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    for f in files:
        check(f, version, org, failures)
    for f in failures:
        print("FAIL:", f)
    print(f"checked {len(files)} files: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
