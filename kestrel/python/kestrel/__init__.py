"""kestrel: external applications for Trellis in Python.

An application joins the user's session bus under its application id,
registers with the Trellis service for the message types it wants, receives
them (checked: the sender owns the id it claims and runs as this user), sends
to other applications or to the service, answers feature-capability
questions, asks the application queries, and leaves::

    import kestrel

    app = kestrel.Application("vtsc.demo.viewer", "1.0", features={"pagecount"})
    if not app.join():
        raise SystemExit("cannot join as vtsc.demo.viewer")
    app.register("vtsc.demo.PageTurned")
    for message in app.messages():
        print(message.type, message.sender, message.payload)

Built on Gio's D-Bus (python3-gi); the queries that read desktop entries and
start programs (``installed``, ``path``, ``launch``) are answered by
libKestrelWrapper.so of the same installation. ``docs/python-applications.md``
(installed in /usr/share/doc/trellis) tells the whole of it.
"""

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")

from .application import Application, JoinResult, Message, Pending  # noqa: E402
from .names import bus_name, escape_label  # noqa: E402

__all__ = ["Application", "JoinResult", "Message", "Pending", "bus_name", "escape_label"]
