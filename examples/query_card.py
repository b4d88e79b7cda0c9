"""query_card.py: reads a card's volume and screen size from Python, through ctypes.

    python3 query_card.py CARD_IP

The library is found through SOLVANE_LIBRARY (its path), then in the build tree beside this
folder, then on the system's library path (an installed prefix)."""
import ctypes
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
candidates = [os.environ.get("SOLVANE_LIBRARY"),
              os.path.join(here, "..", "build", "lib", "libsolvane.so"), "libsolvane.so.1"]
for candidate in filter(None, candidates):
    try:
        sdk = ctypes.CDLL(candidate)
        break
    except OSError:
        pass
else:
    sys.exit(f"libsolvane.so not found (tried {', '.join(filter(None, candidates))})")

# Declare every export you call: 32-bit integers, bytes for narrow text, pointers for outputs.
sdk.Sdk_Init.restype = None
sdk.Sdk_Release.restype = ctypes.c_int32
sdk.Net_GetVolume.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint8)]
sdk.Net_GetVolume.restype = ctypes.c_int32
sdk.Net_GetScreeninfo.argtypes = [ctypes.c_char_p] + [ctypes.POINTER(ctypes.c_uint16)] * 3
sdk.Net_GetScreeninfo.restype = ctypes.c_int32
sdk.Sdk_GetResultName.argtypes = [ctypes.c_int32]
sdk.Sdk_GetResultName.restype = ctypes.c_char_p

if len(sys.argv) != 2:
    sys.exit("usage: query_card.py CARD_IP")
ip = sys.argv[1].encode()
sdk.Sdk_Init()
volume = ctypes.c_uint8()
model, width, height = ctypes.c_uint16(), ctypes.c_uint16(), ctypes.c_uint16()
result = sdk.Net_GetVolume(ip, ctypes.byref(volume))
if result == 0:
    result = sdk.Net_GetScreeninfo(ip, ctypes.byref(model), ctypes.byref(width),
                                   ctypes.byref(height))
if result != 0:
    name = sdk.Sdk_GetResultName(result).decode()  # a static string: nothing to free
    sdk.Sdk_Release()
    sys.exit(f"the query failed: {name} ({result})")
sdk.Sdk_Release()
print(f"volume {volume.value}, screen {width.value} x {height.value}")
