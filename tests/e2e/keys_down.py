#!/usr/bin/python3
# Prints the keys the X server on $DISPLAY holds down (XQueryKeymap), one keysym name a
# line; nothing when every key is up. Independent of xdotool, which pressed them.
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char * 32]
x11.XkbKeycodeToKeysym.restype = ctypes.c_ulong
x11.XkbKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
x11.XKeysymToString.restype = ctypes.c_char_p
x11.XKeysymToString.argtypes = [ctypes.c_ulong]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

d = x11.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
keys = (ctypes.c_char * 32)()
x11.XQueryKeymap(d, keys)
for code in range(8, 256):
    if keys.raw[code // 8] & (1 << (code % 8)):
        sym = x11.XkbKeycodeToKeysym(d, code, 0, 0)
        name = x11.XKeysymToString(sym)
        print(name.decode() if name else f"keycode {code}")
x11.XCloseDisplay(d)
