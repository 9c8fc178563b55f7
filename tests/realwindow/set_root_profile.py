# Sets the X root window's _ICC_PROFILE (the "ICC Profiles in X" convention, version 0.4) to the bytes
# of a profile file, as colour management daemons do. Through libX11 with ctypes: xprop takes at most
# 64 values.
import ctypes
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
data = open(sys.argv[1], "rb").read()
XA_CARDINAL, PROP_MODE_REPLACE = 6, 0
x.XChangeProperty(display, x.XDefaultRootWindow(display), x.XInternAtom(display, b"_ICC_PROFILE", 0),
                  XA_CARDINAL, 8, PROP_MODE_REPLACE, data, len(data))
x.XCloseDisplay(display)
