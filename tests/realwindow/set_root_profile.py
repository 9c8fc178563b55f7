# Sets a property of the X root window to the bytes of a profile file, as colour management daemons do
# under the "ICC Profiles in X" convention (version 0.4): _ICC_PROFILE for the first monitor,
# _ICC_PROFILE_N for monitor N. Through libX11 with ctypes: xprop takes at most 64 values.
#   set_root_profile.py PROFILE [PROPERTY]     sets PROPERTY (default _ICC_PROFILE)
#   set_root_profile.py --delete PROPERTY      removes it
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
x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x.XDefaultRootWindow(display)
if sys.argv[1] == "--delete":
    x.XDeleteProperty(display, root, x.XInternAtom(display, sys.argv[2].encode(), 0))
else:
    data = open(sys.argv[1], "rb").read()
    name = sys.argv[2] if len(sys.argv) > 2 else "_ICC_PROFILE"
    XA_CARDINAL, PROP_MODE_REPLACE = 6, 0
    x.XChangeProperty(display, root, x.XInternAtom(display, name.encode(), 0), XA_CARDINAL, 8,
                      PROP_MODE_REPLACE, data, len(data))
x.XCloseDisplay(display)
