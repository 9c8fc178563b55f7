# Splits the X screen into two RandR monitors side by side, the left one primary, as a desktop with two
# monitors on one screen has them (Xinerama counts them in this order). Through libX11 and libXrandr
# with ctypes. A client's monitors go when it leaves (xrandr --setmonitor's too, under Xvfb): once they
# are made, a process of this script stays connected in the background until the server goes.
import ctypes
import os
import select
import sys

x = ctypes.CDLL("libX11.so.6")
xr = ctypes.CDLL("libXrandr.so.2")


class Monitor(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("mwidth", ctypes.c_int), ("mheight", ctypes.c_int),
                ("outputs", ctypes.POINTER(ctypes.c_ulong))]


class Resources(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong), ("ncrtc", ctypes.c_int),
                ("crtcs", ctypes.c_void_p), ("noutput", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong))]


x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xr.XRRGetScreenResourcesCurrent.restype = ctypes.POINTER(Resources)
xr.XRRGetScreenResourcesCurrent.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xr.XRRAllocateMonitor.restype = ctypes.POINTER(Monitor)
xr.XRRAllocateMonitor.argtypes = [ctypes.c_void_p, ctypes.c_int]
xr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Monitor)]
xr.XRRGetMonitors.restype = ctypes.POINTER(Monitor)
xr.XRRGetMonitors.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]

display = x.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x.XDefaultRootWindow(display)
width, height = x.XDisplayWidth(display, 0), x.XDisplayHeight(display, 0)
resources = xr.XRRGetScreenResourcesCurrent(display, root)
if not resources or resources.contents.noutput < 1:
    sys.exit("no RandR output to split")
for index, name in enumerate((b"LEFT", b"RIGHT")):
    # The left one takes over the screen's output, which drops the monitor the server made for it.
    monitor = xr.XRRAllocateMonitor(display, 1 if index == 0 else 0)
    m = monitor.contents
    if index == 0:
        m.outputs[0] = resources.contents.outputs[0]
    m.name = x.XInternAtom(display, name, 0)
    m.primary, m.automatic = int(index == 0), 0
    m.x, m.y, m.width, m.height = index * (width // 2), 0, width // 2, height
    m.mwidth, m.mheight = width // 2 * 254 // 960, height * 254 // 960
    xr.XRRSetMonitor(display, root, monitor)
x.XSync(display, 0)
count = ctypes.c_int()
xr.XRRGetMonitors(display, root, 1, ctypes.byref(count))
if count.value != 2:
    sys.exit(f"the server shows {count.value} monitors, not 2")
if os.fork() == 0:
    # Nothing is asked of the server from here on: the connection reads empty when the server ends.
    os.setsid()
    connection = x.XConnectionNumber(display)
    while True:
        select.select([connection], [], [])
        try:
            if not os.read(connection, 4096):
                break
        except BlockingIOError:
            pass
    os._exit(0)
os._exit(0)
