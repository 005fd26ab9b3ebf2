# Python's ctypes, whose extension module needs libffi: calls of C functions
# with every kind of argument ctypes converts, a callback, and structures.
import ctypes

libc = ctypes.CDLL(None)
buffer = ctypes.create_string_buffer(128)
libc.snprintf(buffer, 128, b"%d %ld %s %.3f", 42, ctypes.c_long(-7), b"talvo", ctypes.c_double(2.5))
print(buffer.value.decode())

compare = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int))
values = (ctypes.c_int * 6)(5, 1, 4, 2, 6, 3)
libc.qsort(values, len(values), ctypes.sizeof(ctypes.c_int), compare(lambda a, b: a[0] - b[0]))
print(list(values))


class Point(ctypes.Structure):
    _fields_ = [("x", ctypes.c_uint32), ("y", ctypes.c_double), ("z", ctypes.c_uint8)]


point = Point(3, 0.5, 255)
print(point.x, point.y, point.z, ctypes.sizeof(Point), ctypes.alignment(Point))
libc.strtod.restype = ctypes.c_double
print(libc.strtod(b"1.25e3", None))
libc.labs.restype = ctypes.c_long
libc.labs.argtypes = [ctypes.c_long]
print(libc.labs(-123456789012))
print(ctypes.c_float(1.5).value, ctypes.c_uint64(2**63).value, ctypes.sizeof(ctypes.c_longdouble))
