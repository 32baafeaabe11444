"""Reads an evemu recording with evemu's own library (libevemu, from evemu-tools) and
prints what it found: the device's name, its keys (EV_KEY codes, decimal) and its events,
one "type code value microseconds" line each. Usage: evemu_oracle.py RECORDING"""
import ctypes
import ctypes.util
import sys


class Timeval(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_long), ("usec", ctypes.c_long)]


class InputEvent(ctypes.Structure):
    _fields_ = [("time", Timeval), ("type", ctypes.c_uint16), ("code", ctypes.c_uint16), ("value", ctypes.c_int32)]


evemu = ctypes.CDLL("libevemu.so.3")
libc = ctypes.CDLL(ctypes.util.find_library("c"))
libc.fopen.restype = ctypes.c_void_p
libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.fclose.argtypes = [ctypes.c_void_p]
evemu.evemu_new.restype = ctypes.c_void_p
evemu.evemu_new.argtypes = [ctypes.c_char_p]
evemu.evemu_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
evemu.evemu_get_name.restype = ctypes.c_char_p
evemu.evemu_get_name.argtypes = [ctypes.c_void_p]
evemu.evemu_has_event.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
evemu.evemu_read_event.argtypes = [ctypes.c_void_p, ctypes.POINTER(InputEvent)]

f = libc.fopen(sys.argv[1].encode(), b"r")
if not f:
    sys.exit("cannot open " + sys.argv[1])
dev = evemu.evemu_new(None)
if evemu.evemu_read(dev, f) < 0:
    sys.exit("evemu_read failed")
print("name", evemu.evemu_get_name(dev).decode())
print("keys", " ".join(str(c) for c in range(0x300) if evemu.evemu_has_event(dev, 1, c) > 0))
ev = InputEvent()
while evemu.evemu_read_event(f, ctypes.byref(ev)) > 0:
    print("event", ev.type, ev.code, ev.value, ev.time.sec * 1000000 + ev.time.usec)
libc.fclose(f)
