"""How application ids and the participants' objects appear on the bus.

The bus-name escape of libKestrelWrapper.so (``kestrel/bus_names.h``), the
object path, interface, member names and errors of every participant, and
the message names Trellis speaks. Used by the rest of the package and by its
tests; stateless.
"""

from __future__ import annotations

from typing import Optional

NAME_PREFIX = "com.veltrix.Kestrel.App."
ROUTER_NAME_PREFIX = "com.veltrix.Kestrel.Router."
# Both prefixes, as a match rule's arg0namespace names them.
NAME_NAMESPACE = "com.veltrix.Kestrel"
OBJECT_PATH = "/com/veltrix/Kestrel"
INTERFACE = "com.veltrix.Kestrel1"
DELIVER_SIGNATURE = "(sbsssb)"  # Deliver and Broadcast
ACTIVATE_SIGNATURE = "(ss)"

DRIVER = "org.freedesktop.DBus"
DRIVER_PATH = "/org/freedesktop/DBus"

REFUSED_ERROR = "com.veltrix.Kestrel1.Refused"
CLOSING_ERROR = "com.veltrix.Kestrel1.Closing"
LIMITS_EXCEEDED_ERROR = "org.freedesktop.DBus.Error.LimitsExceeded"

DEFAULT_SERVICE_APP_ID = "vtsc.trellis.service"

# Every message name Trellis sends to an application starts so; Trellis
# takes names with or without it.
SUITE_PREFIX = "kestrel.SuiteMessage."
# The name under which an Activate call reaches the application.
ACTIVATE_NAME = "kestrel.Activate"
REGISTER_TYPE = "VTSC.Pergola.RegisterMsg"
UNREGISTER_TYPE = "VTSC.Pergola.UnRegisterMsg"
FEATURE_REQUEST_TYPE = "vtsc.vlxproduct.featureCapabilityRequest"
FEATURE_RESPONSE_TYPE = "vlxproduct.app.featureCapabilityResponse"

_MAX_BUS_NAME_LENGTH = 255


def escape_label(text: str) -> str:
    """One bus-name element from any text, byte by byte of its UTF-8 form:
    ASCII letters and digits stay, every other byte (and a leading digit)
    becomes ``_`` and two lower-case hex digits; the empty text is ``_``.
    ``"vtsc.demo"`` gives ``"vtsc_2edemo"``. Raises UnicodeEncodeError for a
    text that has no UTF-8 form (a lone surrogate)."""
    if not text:
        return "_"
    label = []
    for index, byte in enumerate(text.encode("utf-8")):
        char = chr(byte)
        if char.isascii() and char.isalnum() and not (index == 0 and char.isdigit()):
            label.append(char)
        else:
            label.append("_%02x" % byte)
    return "".join(label)


def bus_name(app_id: str) -> Optional[str]:
    """The well-known name of an application id, or None when the id cannot
    be one (its name would pass the bus's 255 bytes, or it is not text that
    D-Bus can carry)."""
    if not is_bus_text(app_id):
        return None
    name = NAME_PREFIX + escape_label(app_id)
    return name if len(name) <= _MAX_BUS_NAME_LENGTH else None


def is_bus_text(text: str) -> bool:
    """Whether ``text`` can travel as a D-Bus string: UTF-8, without NUL."""
    if "\0" in text:
        return False
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def message_type(name: str) -> str:
    """The message type of a message name: the name without the
    ``kestrel.SuiteMessage.`` prefix, when it has it."""
    return name[len(SUITE_PREFIX):] if name.startswith(SUITE_PREFIX) else name
