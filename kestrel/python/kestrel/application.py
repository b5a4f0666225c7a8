"""``Application``: an external application on the Kestrel messaging system,
on Gio's D-Bus (python3-gi). It joins the session bus under its application
id, serves ``com.veltrix.Kestrel1`` on ``/com/veltrix/Kestrel``, checks every
sender before the application sees its message (``kestrel.checks``), sends
to other participants, keeps its registrations with the Trellis service
(registering again whenever the service's name gets a new owner), answers
feature-capability questions, answers the application queries, and leaves
cleanly.

Everything happens on one GLib main context: by default one of its own,
iterated by a thread of this module, or the caller's (the GLib main loop of
a GTK application). Nothing there waits for the bus: calls to the driver and
to peers are asynchronous, and a message waits for its sender check while
the loop goes on. The public methods may be called from any thread; they
hand their work to that context and return a ``Pending`` future.
"""

from __future__ import annotations

import collections
import concurrent.futures
import contextlib
import enum
import logging
import os
import threading
import time
from dataclasses import dataclass
from typing import Callable, Deque, Dict, Iterable, Iterator, List, Optional, Tuple, Union

from gi.repository import Gio, GLib

from . import checks, documents, library, names

_log = logging.getLogger("kestrel")

# The interface every participant serves (the installed
# share/dbus-1/interfaces/com.veltrix.Kestrel1.xml, without its documentation).
_INTERFACE_XML = """<node><interface name="com.veltrix.Kestrel1">
<method name="Deliver"><arg type="s" name="name" direction="in"/><arg type="b" name="hasPayload" direction="in"/>
<arg type="s" name="payload" direction="in"/><arg type="s" name="senderAppID" direction="in"/>
<arg type="s" name="senderAppVersion" direction="in"/><arg type="b" name="skipServiceForward" direction="in"/></method>
<method name="Forward"><arg type="s" name="name" direction="in"/><arg type="b" name="hasPayload" direction="in"/>
<arg type="s" name="payload" direction="in"/><arg type="s" name="forwarderAppID" direction="in"/>
<arg type="s" name="originAppID" direction="in"/><arg type="s" name="originAppVersion" direction="in"/></method>
<method name="Activate"><arg type="s" name="requesterAppID" direction="in"/>
<arg type="s" name="commandLine" direction="in"/></method>
<method name="Routes"><arg type="a(sa(sssb)a(ss))" name="routes" direction="out"/></method>
<signal name="Broadcast"><arg type="s" name="name"/><arg type="b" name="hasPayload"/><arg type="s" name="payload"/>
<arg type="s" name="senderAppID"/><arg type="s" name="senderAppVersion"/><arg type="b" name="skipServiceForward"/></signal>
<property name="ApplicationID" type="s" access="read">
<annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/></property>
<property name="ApplicationVersion" type="s" access="read">
<annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/></property>
<property name="IsService" type="b" access="read">
<annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/></property>
<property name="IsRouter" type="b" access="read">
<annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/></property>
</interface></node>"""
_INTERFACE = Gio.DBusNodeInfo.new_for_xml(_INTERFACE_XML).interfaces[0]
# GDBus answers org.freedesktop.DBus.Peer from its own thread, ahead of the
# messages that wait on the main context; a participant that leaves pings
# "/" to learn that its last messages were taken up (their sender checks
# asked), so the Ping there is answered on the main context, in order.
_PEER_INTERFACE = Gio.DBusNodeInfo.new_for_xml(
    '<node><interface name="org.freedesktop.DBus.Peer"><method name="Ping"/><method name="GetMachineId">'
    '<arg type="s" name="machine_uuid" direction="out"/></method></interface></node>').interfaces[0]

_PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
_NAME_FLAG_DO_NOT_QUEUE = 4
_NAME_REPLY_PRIMARY_OWNER = 1
_NAME_REPLY_EXISTS = 3
_CONNECTION_FLAGS = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
# A receiver checks a sender's name while it dispatches the message, so a
# leaving application keeps its name until every peer it sent to has
# answered a Ping sent after those messages (bounded), and a little while
# after a broadcast, whose receivers are unknown.
_LEAVE_LIMIT_SECONDS = 2.0
_BROADCAST_GRACE_SECONDS = 0.3


@dataclass(frozen=True)
class Message:
    """One message that passed its sender check.

    ``name`` is the name as it arrived (Trellis's start with
    ``kestrel.SuiteMessage.``; ``type`` is the name without that prefix);
    ``payload`` is None for a message without one. ``member`` says how it
    came: ``"Deliver"`` (sent to this application), ``"Broadcast"`` (sent to
    every participant) or ``"Activate"`` (a request to come forward: the name
    is ``kestrel.Activate``, the payload the command line, the sender the
    requester's id or empty).
    """

    name: str
    payload: Optional[str]
    sender: str
    sender_version: str = ""
    member: str = "Deliver"
    skip_service_forward: bool = False

    @property
    def type(self) -> str:
        return names.message_type(self.name)


class JoinResult(enum.Enum):
    """How ``Application.join`` ended; true only for ``JOINED``."""

    JOINED = "joined"
    INVALID_ID = "the application id cannot be a bus name"
    NO_BUS = "no session bus"
    ID_TAKEN = "another participant has the application id"
    NAME_REFUSED = "the bus refused the application id's name"

    def __bool__(self) -> bool:
        return self is JoinResult.JOINED


class Pending(concurrent.futures.Future):
    """The future result of an operation, set on the application's main
    context. ``result()`` never blocks that context: called from a thread
    that may iterate it (a callback of the application, or the thread of a
    GLib main loop that is not running yet), it iterates the context until
    the result is there; from any other thread it waits as any future does.
    Use ``add_done_callback`` from a GLib main loop, and
    ``asyncio.wrap_future`` from asyncio."""

    def __init__(self, application: "Application") -> None:
        super().__init__()
        self._application = application

    def result(self, timeout: Optional[float] = None):
        if not self.done() and self._application._iterate_until(self.done, timeout):
            return super().result(0)
        return super().result(timeout)


class _State(enum.Enum):
    NEW = 1
    JOINING = 2
    JOINED = 3
    LEAVING = 4
    CLOSED = 5


@dataclass(eq=False)
class _Outgoing:
    """A call waiting until its receiver's owner and user are known."""

    member: str  # Deliver or Activate
    arguments: GLib.Variant
    future: Pending
    what: str  # for the log
    tried_start: bool = False


def _lower_ascii(text: str) -> str:
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


class Application:
    """An external application: join, send, register, receive, leave.

    ``app_id`` and ``version`` are the identity it joins with and sends with
    its messages (``version`` None: ``$KESTREL_APP_VERSION``, else empty);
    ``service`` the service's application id (None:
    ``$KESTREL_SERVICE_APP_ID``, else ``vtsc.trellis.service``).

    ``features`` answers feature-capability questions: the names of the
    features this application implements (compared, as Trellis compares
    them, after lowering A to Z), or a function of the feature name. Every
    question is answered, with ``failure`` by default, and none reaches
    ``on_message`` or ``messages()``.

    ``on_message`` is called with every other ``Message``, on the main
    context's thread; without it, messages are kept for ``receive()`` and
    ``messages()``.

    ``main_context`` None gives the application a main context and a thread
    of its own (callbacks run on that thread); a ``GLib.MainContext`` that
    the caller iterates, usually ``GLib.MainContext.default()`` under a
    ``GLib.MainLoop``, makes it run there, with no thread of its own.
    ``address`` is a bus address to use instead of the session bus.
    """

    def __init__(self, app_id: str, version: Optional[str] = None, *, service: Optional[str] = None,
                 features: Union[Iterable[str], Callable[[str], bool]] = (),
                 on_message: Optional[Callable[[Message], None]] = None,
                 main_context: Optional[GLib.MainContext] = None, address: Optional[str] = None) -> None:
        self.app_id = app_id
        self.version = version if version is not None else os.environ.get("KESTREL_APP_VERSION", "")
        self.service = service or os.environ.get("KESTREL_SERVICE_APP_ID") or names.DEFAULT_SERVICE_APP_ID
        self.on_message = on_message
        if isinstance(features, str):
            features = [features]
        if callable(features):
            self._feature_test: Callable[[str], bool] = features
        else:
            implemented = frozenset(_lower_ascii(f) for f in features)
            self._feature_test = lambda feature: _lower_ascii(feature) in implemented
        self._address = address
        self._own_thread = main_context is None
        self._context = main_context if main_context is not None else GLib.MainContext.new()
        self._loop: Optional[GLib.MainLoop] = None
        self._thread: Optional[threading.Thread] = None

        # Handed over from other threads.
        self._lock = threading.Lock()
        self._posted: Deque[Tuple[Callable[[], None], Optional[Pending], object]] = collections.deque()
        self._drain_scheduled = False
        self._inbox: Deque[Message] = collections.deque()
        self._inbox_changed = threading.Condition(self._lock)
        self._inbox_closed = False

        # Only on the main context.
        self._state = _State.NEW
        self._connection: Optional[Gio.DBusConnection] = None
        self._unique_name = ""
        self._own_name = names.bus_name(app_id) if isinstance(app_id, str) else None
        self._service_name = names.bus_name(self.service)
        self._facts: Optional[checks.BusFacts] = None
        self._checks: Optional[checks.SenderChecks] = None
        self._subscriptions: List[int] = []
        self._object_ids: List[int] = []
        self._types: Dict[str, None] = {}  # registered types, in order
        self._outbox: Dict[str, Deque[_Outgoing]] = {}
        # Queries waiting for an owner: try again, their future, their answer when closed.
        self._waiters: List[Tuple[Callable[[], bool], Pending, object]] = []
        self._sent_to: set = set()
        self._in_flight: set = set()  # calls sent whose replies have not come
        self._last_broadcast = 0.0
        self._leave_future: Optional[Pending] = None
        self._pings_out = 0
        self._leave_timer: Optional[GLib.Source] = None
        self._finishing = False
        self._worker: Optional[concurrent.futures.ThreadPoolExecutor] = None

    # --- joining and leaving ---------------------------------------------

    def join(self) -> JoinResult:
        """Joins the bus: owns the application id's bus name (without
        queueing) and starts serving. Waits for the bus's answer (iterating
        the main context when this thread may)."""
        if self._own_name is None or not names.is_bus_text(self.version):
            _log.error("Application id %r or its version cannot be carried on the bus", self.app_id)
            return JoinResult.INVALID_ID
        if self._own_thread and self._thread is None:
            self._start_thread()
        result = Pending(self)
        self._post(lambda: self._connect(result), result, JoinResult.NO_BUS)
        return result.result()

    def leave(self, unregister: bool = True) -> Pending:
        """Leaves: unregisters the registered types with the service (unless
        ``unregister`` is false), lets every peer it sent to check its name
        (at most 2 s), releases the name and closes the connection; the
        future is done then. Calls arriving meanwhile are answered
        ``com.veltrix.Kestrel1.Closing``; ``messages()`` ends."""
        future = Pending(self)
        self._post(lambda: self._leave(unregister, future), future)
        return future

    def __enter__(self) -> "Application":
        return self

    def __exit__(self, *exception) -> None:
        self.leave().result()

    # --- sending -----------------------------------------------------------

    def send(self, to: str, message_type: str, payload: Optional[str] = None, *, raw: bool = False) -> Pending:
        """Sends ``message_type`` (named ``kestrel.SuiteMessage.<type>``, or
        ``message_type`` as it stands with ``raw``) with ``payload`` to the
        application ``to``, or to the service. Only to a connection that owns
        ``to``'s bus name and runs as this user; when nobody owns it, the bus
        is first asked to start it (D-Bus activation). Result: True when the
        receiver took it (its empty reply), False otherwise."""
        name = message_type if raw else names.SUITE_PREFIX + str(message_type)
        future = Pending(self)
        self._post(lambda: self._send(to, name, payload, future), future, False)
        return future

    def send_to_service(self, message_type: str, payload: Optional[str] = None) -> Pending:
        """``send`` to the service."""
        return self.send(self.service, message_type, payload)

    def broadcast(self, message_type: str, payload: Optional[str] = None) -> Pending:
        """Sends ``kestrel.SuiteMessage.<message_type>`` to every participant
        (the ``Broadcast`` signal). Result: True when it was sent."""
        future = Pending(self)
        self._post(lambda: self._broadcast(names.SUITE_PREFIX + str(message_type), payload, future), future, False)
        return future

    def register(self, *types: str) -> Pending:
        """Asks the service to route these message types to this application
        (``VTSC.Pergola.RegisterMsg``). The types are kept: whenever the
        service's name gets a new owner, all of them are registered again.
        Result: True when the service took the registration now."""
        future = Pending(self)
        self._post(lambda: self._register(types, True, future), future, False)
        return future

    def unregister(self, *types: str) -> Pending:
        """Removes these types from the registration
        (``VTSC.Pergola.UnRegisterMsg``). Result as for ``register``."""
        future = Pending(self)
        self._post(lambda: self._register(types, False, future), future, False)
        return future

    # --- receiving ---------------------------------------------------------

    def receive(self, timeout: Optional[float] = None) -> Optional[Message]:
        """The next message kept for this application (``on_message`` not
        set), waiting at most ``timeout`` seconds (None: until one comes or
        the application has left); None when none came."""

        def ready() -> bool:
            return bool(self._inbox) or self._inbox_closed

        if not self._iterate_until(ready, timeout):
            with self._inbox_changed:
                self._inbox_changed.wait_for(ready, timeout)
        with self._lock:
            return self._inbox.popleft() if self._inbox else None

    def messages(self) -> Iterator[Message]:
        """Every message kept for this application, as it comes, until it has left."""
        while True:
            message = self.receive()
            if message is None:
                return
            yield message

    # --- application queries -------------------------------------------------

    def running(self, app_id: str) -> Pending:
        """Result: whether some connection owns the application's bus name."""
        future = Pending(self)
        self._post(lambda: self._owner_query(app_id, future, lambda owner: owner is not None), future, False)
        return future

    def pid(self, app_id: str) -> Pending:
        """Result: the process id of the application's connection, 0 when it is not running."""
        future = Pending(self)
        self._post(lambda: self._owner_query(app_id, future, None), future, 0)
        return future

    def launch(self, app_id: str, command_line: str = "", focus: bool = False) -> Pending:
        """Starts the application of ``app_id`` from its desktop entry with
        ``command_line`` (split like a POSIX shell's words, without any
        expansion); with ``focus`` and an instance running, asks that
        instance to come forward instead (``Activate``). Result: True when the
        program started, or the running instance took the request."""
        future = Pending(self)
        self._post(lambda: self._launch(app_id, command_line, focus, future), future, False)
        return future

    def installed(self, app_id: str) -> Pending:
        """Result: whether a desktop entry names the application and its program can start."""
        future = Pending(self)
        self._post(lambda: self._query_library(future, app_id, library.installed, False), future, False)
        return future

    def path(self, app_id: str) -> Pending:
        """Result: the program of the application's desktop entry, empty when unknown."""
        future = Pending(self)
        self._post(lambda: self._query_library(future, app_id, library.path, ""), future, "")
        return future

    # === on the main context ================================================

    def _start_thread(self) -> None:
        self._loop = GLib.MainLoop.new(self._context, False)
        started = threading.Event()

        def run() -> None:
            self._context.push_thread_default()
            try:
                idle = GLib.Idle()
                idle.set_callback(lambda *unused: started.set() or GLib.SOURCE_REMOVE)
                idle.attach(self._context)
                self._loop.run()
            finally:
                self._context.pop_thread_default()

        self._thread = threading.Thread(target=run, name="kestrel " + str(self.app_id), daemon=True)
        self._thread.start()
        started.wait()

    def _post(self, work: Callable[[], None], future: Optional[Pending] = None, failed: object = None) -> None:
        """Runs ``work`` on the main context; should it raise, ``future`` gets ``failed``."""
        with self._lock:
            self._posted.append((work, future, failed))
            if self._drain_scheduled:
                return
            self._drain_scheduled = True
        idle = GLib.Idle()
        idle.set_callback(self._drain)
        idle.attach(self._context)

    def _drain(self, *unused) -> bool:
        with self._lock:
            work = list(self._posted)
            self._posted.clear()
            self._drain_scheduled = False
        for item, future, failed in work:
            with self._pushed():
                try:
                    item()
                except Exception:
                    _log.exception("An operation failed")
                    if future is not None and not future.done():
                        future.set_result(failed)
        return GLib.SOURCE_REMOVE

    def _after(self, seconds: float, work: Callable[[], None]) -> GLib.Source:
        """Runs ``work`` on the main context in ``seconds``."""
        def run(*unused) -> bool:
            with self._pushed():
                work()
            return GLib.SOURCE_REMOVE

        timer = GLib.Timeout(max(1, int(seconds * 1000)))
        timer.set_callback(run)
        timer.attach(self._context)
        return timer

    @contextlib.contextmanager
    def _pushed(self):
        # Asynchronous calls, signal subscriptions and the object dispatch to
        # the thread-default context of the moment they are made.
        self._context.push_thread_default()
        try:
            yield
        finally:
            self._context.pop_thread_default()

    def _iterate_until(self, ready: Callable[[], bool], timeout: Optional[float]) -> bool:
        """Iterates the main context until ``ready()`` or the timeout, when
        this thread may (it owns it or nobody does); False when another thread
        iterates it."""
        if not self._context.acquire():
            return False
        try:
            deadline = None if timeout is None else time.monotonic() + timeout
            while not ready():
                if deadline is None:
                    self._context.iteration(True)
                    continue
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    break
                timer = GLib.Timeout(max(1, int(remaining * 1000)))
                timer.set_callback(lambda *unused: GLib.SOURCE_REMOVE)
                timer.attach(self._context)
                try:
                    self._context.iteration(True)
                finally:
                    timer.destroy()
        finally:
            self._context.release()
        return True

    # --- joining -------------------------------------------------------------

    def _connect(self, result: Pending) -> None:
        if self._state is not _State.NEW:
            result.set_result(JoinResult.JOINED if self._state is _State.JOINED else JoinResult.NO_BUS)
            return
        self._state = _State.JOINING
        try:
            address = self._address or Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        except GLib.Error as error:
            return self._join_failed(result, JoinResult.NO_BUS, error.message)
        Gio.DBusConnection.new_for_address(address, _CONNECTION_FLAGS, None, None, self._connected, result)

    def _connected(self, source, answer: Gio.AsyncResult, result: Pending) -> None:
        with self._pushed():
            try:
                connection = Gio.DBusConnection.new_for_address_finish(answer)
            except GLib.Error as error:
                return self._join_failed(result, JoinResult.NO_BUS, error.message)
            if self._state is not _State.JOINING:  # left meanwhile
                connection.close(None, None, None)
                return result.set_result(JoinResult.NO_BUS)
            self._connection = connection
            self._unique_name = connection.get_unique_name()
            self._facts = checks.BusFacts(connection, self._context, self._learnt)
            self._checks = checks.SenderChecks(self._facts, os.geteuid(), self._admit_or_refuse,
                                               self._refuse_over_limit)
            # Owners are followed before any name is claimed, so that no change is missed.
            self._subscriptions.append(connection.signal_subscribe(
                names.DRIVER, names.DRIVER, "NameOwnerChanged", names.DRIVER_PATH, names.NAME_NAMESPACE,
                Gio.DBusSignalFlags.MATCH_ARG0_NAMESPACE, self._on_name_owner_changed))
            self._subscriptions.append(connection.signal_subscribe(
                None, names.INTERFACE, "Broadcast", names.OBJECT_PATH, None, Gio.DBusSignalFlags.NONE,
                self._on_broadcast))
            self._object_ids.append(
                connection.register_object(names.OBJECT_PATH, _INTERFACE, self._on_call, None, None))
            self._object_ids.append(connection.register_object("/", _PEER_INTERFACE, self._on_peer_call, None, None))
            connection.connect("closed", self._on_closed)
            connection.call(names.DRIVER, names.DRIVER_PATH, names.DRIVER, "RequestName",
                            GLib.Variant("(su)", (self._own_name, _NAME_FLAG_DO_NOT_QUEUE)),
                            GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None, self._name_answered, result)

    def _name_answered(self, connection: Gio.DBusConnection, answer: Gio.AsyncResult, result: Pending) -> None:
        with self._pushed():
            try:
                (reply,) = connection.call_finish(answer).unpack()
            except GLib.Error as error:
                return self._join_failed(result, JoinResult.NAME_REFUSED, error.message)
            if self._state is not _State.JOINING:
                return result.set_result(JoinResult.NO_BUS)
            if reply != _NAME_REPLY_PRIMARY_OWNER:
                outcome = JoinResult.ID_TAKEN if reply == _NAME_REPLY_EXISTS else JoinResult.NAME_REFUSED
                return self._join_failed(result, outcome, "RequestName answered %d" % reply)
            self._state = _State.JOINED
            _log.info("Joined as %s (%s, %s)", self.app_id, self._own_name, self._unique_name)
            result.set_result(JoinResult.JOINED)

    def _join_failed(self, result: Pending, outcome: JoinResult, why: str) -> None:
        _log.error("Could not join as %s: %s (%s)", self.app_id, outcome.value, why)

        def closed() -> None:
            self._set_closed()
            result.set_result(outcome)

        self._close_connection(closed)

    # --- inbound -------------------------------------------------------------

    def _on_call(self, connection, sender: str, path: str, interface: str, member: str,
                 arguments: GLib.Variant, invocation: Gio.DBusMethodInvocation) -> None:
        with self._pushed():
            if interface == _PROPERTIES_INTERFACE:
                return self._answer_properties(member, arguments, invocation)
            if self._state is not _State.JOINED:
                return invocation.return_dbus_error(names.CLOSING_ERROR, "The participant is closing")
            if member == "Deliver":
                name, has_payload, payload, sender_app_id, sender_version, skip = arguments.unpack()
                message = Message(name, payload if has_payload else None, sender_app_id, sender_version,
                                  "Deliver", skip)
                claimed: Optional[str] = sender_app_id
            elif member == "Activate":
                requester, command_line = arguments.unpack()
                message = Message(names.ACTIVATE_NAME, command_line, requester, "", "Activate", True)
                claimed = requester or None  # any process of this user may ask
            elif member == "Routes":  # an application has no route tables: only its own user hears so
                message, claimed = None, None
            else:  # Forward: only the service takes one, from a Trellis instance
                return self._refuse(invocation, member, sender, "this participant is not the service")
            self._checks.take(checks.Inbound(member, sender or "", claimed, message, invocation,
                                             _size(message, sender)))

    @staticmethod
    def _on_peer_call(connection, sender: str, path: str, interface: str, member: str, arguments: GLib.Variant,
                      invocation: Gio.DBusMethodInvocation) -> None:
        if member == "Ping":
            return invocation.return_value(None)
        for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
            try:
                with open(path, encoding="ascii") as machine_id:
                    return invocation.return_value(GLib.Variant("(s)", (machine_id.read().strip(),)))
            except (OSError, ValueError):
                continue
        invocation.return_dbus_error("org.freedesktop.DBus.Error.FileNotFound", "No machine id")

    def _on_broadcast(self, connection, sender: str, path: str, interface: str, signal: str,
                      arguments: GLib.Variant) -> None:
        with self._pushed():
            if self._state is not _State.JOINED or sender == self._unique_name:
                return
            if arguments.get_type_string() != names.DELIVER_SIGNATURE:
                return self._refuse(None, signal, sender, "malformed message")
            name, has_payload, payload, sender_app_id, sender_version, skip = arguments.unpack()
            message = Message(name, payload if has_payload else None, sender_app_id, sender_version,
                              "Broadcast", skip)
            self._checks.take(checks.Inbound(signal, sender or "", sender_app_id, message, None,
                                             _size(message, sender)))

    # The order of the checks decides which refusal a sender that fails both
    # gets: the claimed id first. An admitted call is acknowledged before the
    # application sees it: the reply says the message arrived.
    def _admit_or_refuse(self, inbound: checks.Inbound) -> None:
        if self._state is not _State.JOINED:
            if inbound.invocation is not None:
                inbound.invocation.return_dbus_error(names.CLOSING_ERROR, "The participant is closing")
            return
        if inbound.member == "Routes":
            if inbound.same_user is checks.Check.FAILED:
                return inbound.invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied",
                                                            "Refused: it runs as another user")
            return inbound.invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported",
                                                        "Not a Trellis instance: there are no route tables")
        if inbound.owns_claimed_id is checks.Check.FAILED:
            _log.warning("%s from %s claims application id %s, which it does not own",
                         inbound.member, inbound.sender, inbound.claimed_app_id)
            return self._refuse(inbound.invocation, inbound.member, inbound.sender,
                                "it does not own the application id it claims")
        if inbound.same_user is checks.Check.FAILED:
            if inbound.sender_user is not None:
                _log.warning("%s from %s runs as user %d, not as this user",
                             inbound.member, inbound.sender, inbound.sender_user)
            return self._refuse(inbound.invocation, inbound.member, inbound.sender, "it runs as another user")
        if inbound.invocation is not None:
            inbound.invocation.return_value(None)
        self._dispatch(inbound.message)

    @staticmethod
    def _refuse(invocation: Optional[Gio.DBusMethodInvocation], member: str, sender: str, why: str) -> None:
        _log.warning("Refused %s from %s: %s", member, sender, why)
        if invocation is not None:
            invocation.return_dbus_error(names.REFUSED_ERROR, "Refused: " + why)

    @staticmethod
    def _refuse_over_limit(inbound: checks.Inbound) -> None:
        if inbound.invocation is not None:
            inbound.invocation.return_dbus_error(names.LIMITS_EXCEEDED_ERROR,
                                                 "Too many messages wait for their sender checks")

    def _dispatch(self, message: Message) -> None:
        if message.member != "Activate" and message.type == names.FEATURE_REQUEST_TYPE:
            return self._answer_feature(message)
        handler = self.on_message
        if handler is None:
            with self._lock:
                self._inbox.append(message)
                self._inbox_changed.notify_all()
            return
        try:
            handler(message)
        except Exception:
            _log.exception("on_message failed on %s from %s", message.name, message.sender)

    def _answer_feature(self, message: Message) -> None:
        fields = documents.read_feature_request(message.payload)
        if fields is None:
            _log.warning("The feature request from %s is not XML: not answered", message.sender)
            return
        feature, request_id = fields
        try:
            implemented = bool(self._feature_test(feature))
        except Exception:
            _log.exception("The feature test failed on %r", feature)
            implemented = False
        _log.info('Feature "%s" asked by %s: %s', feature, message.sender, "success" if implemented else "failure")
        self._send(message.sender, names.SUITE_PREFIX + names.FEATURE_RESPONSE_TYPE,
                   documents.feature_response_document(feature, request_id, implemented), Pending(self))

    def _answer_properties(self, member: str, arguments: GLib.Variant,
                           invocation: Gio.DBusMethodInvocation) -> None:
        values = {
            "ApplicationID": GLib.Variant("s", self.app_id),
            "ApplicationVersion": GLib.Variant("s", self.version),
            # An application never takes forwards and routes nothing.
            "IsService": GLib.Variant("b", False),
            "IsRouter": GLib.Variant("b", False),
        }
        if member == "GetAll":
            return invocation.return_value(GLib.Variant("(a{sv})", (values,)))
        if member == "Get":
            _, name = arguments.unpack()
            if name in values:
                return invocation.return_value(GLib.Variant("(v)", (values[name],)))
            return invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownProperty",
                                                "No such property " + name)
        invocation.return_dbus_error("org.freedesktop.DBus.Error.PropertyReadOnly", "The properties are read-only")

    def _on_name_owner_changed(self, connection, sender: str, path: str, interface: str, signal: str,
                               arguments: GLib.Variant) -> None:
        with self._pushed():
            # Any peer can send a signal straight to this connection: only
            # the bus says who owns a name.
            if sender != names.DRIVER:
                _log.warning("Ignored a NameOwnerChanged signal from %s: only the bus says who owns a name", sender)
                return
            if arguments.get_type_string() != "(sss)":
                return
            name, old_owner, new_owner = arguments.unpack()
            self._facts.owner_changed(name, old_owner, new_owner)
            if name == self._service_name and new_owner and self._types and self._state is _State.JOINED:
                # A new service knows nothing of earlier registrations.
                _log.info("The service %s has a new owner, %s: registering again", self.service, new_owner)
                self._send_registration(names.REGISTER_TYPE, list(self._types), Pending(self))
            self._learnt()

    def _on_closed(self, connection, remote_peer_vanished: bool, error: Optional[GLib.Error]) -> None:
        with self._pushed():
            if self._state in (_State.JOINED, _State.LEAVING):
                _log.warning("The connection to the bus closed%s", ": " + error.message if error else "")
                self._connection = None
                self._finish_leave()

    def _learnt(self) -> None:
        with self._pushed():
            if self._checks is not None:
                self._checks.learnt()
            for receiver in list(self._outbox):
                self._flush(receiver)
            waiting, self._waiters = self._waiters, []
            self._waiters.extend(waiter for waiter in waiting if not waiter[0]())
            self._progress_leave()

    # --- outbound ------------------------------------------------------------

    def _send(self, to: str, name: str, payload: Optional[str], future: Pending) -> None:
        texts = (to, name) + ((payload,) if payload is not None else ())
        if not all(isinstance(t, str) and names.is_bus_text(t) for t in texts) or names.bus_name(to) is None:
            _log.warning("Not sent: %r to %r is not text the bus can carry, or the id cannot be a bus name", name, to)
            return future.set_result(False)
        arguments = GLib.Variant(names.DELIVER_SIGNATURE, (name, payload is not None, payload or "", self.app_id,
                                                           self.version, False))
        self._queue(to, _Outgoing("Deliver", arguments, future, "%s to %s" % (name, to)))

    def _queue(self, to: str, outgoing: _Outgoing) -> None:
        if self._state is not _State.JOINED and not (self._state is _State.LEAVING and self._connection):
            return outgoing.future.set_result(False)
        receiver = names.bus_name(to)
        self._outbox.setdefault(receiver, collections.deque()).append(outgoing)
        self._flush(receiver)

    # Each receiver's calls leave in the order they were made.
    def _flush(self, receiver: str) -> None:
        queue = self._outbox.get(receiver)
        while queue:
            head = queue[0]
            owner = self._facts.owner(receiver)
            if owner is checks.UNKNOWN:
                return
            if owner is None:
                if not head.tried_start:
                    for waiting in queue:
                        waiting.tried_start = True
                    self._start_service(receiver)
                    return
                queue.popleft()
                _log.info("Not sent: nobody has the bus name %s (%s)", receiver, head.what)
                head.future.set_result(False)
                continue
            user = self._facts.user(owner)
            if user is checks.UNKNOWN:
                return
            queue.popleft()
            if user != os.geteuid():
                _log.warning("Not sent: %s is owned by %s, which does not run as this user (%s)",
                             receiver, owner, head.what)
                head.future.set_result(False)
                continue
            self._sent_to.add(owner)
            self._in_flight.add(head)
            self._connection.call(owner, names.OBJECT_PATH, names.INTERFACE, head.member, head.arguments, None,
                                  Gio.DBusCallFlags.NO_AUTO_START, -1, None, self._call_answered, head)
        self._outbox.pop(receiver, None)

    def _start_service(self, receiver: str) -> None:
        # D-Bus activation: a bus with a service file for the name starts its
        # program, whose claim of the name the signals then tell.
        def answered(connection, answer, unused) -> None:
            with self._pushed():
                try:
                    connection.call_finish(answer)
                    _log.info("The bus started %s", receiver)
                except GLib.Error:
                    pass
                self._learnt()

        self._connection.call(names.DRIVER, names.DRIVER_PATH, names.DRIVER, "StartServiceByName",
                              GLib.Variant("(su)", (receiver, 0)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                              -1, None, answered, None)

    def _call_answered(self, connection, answer: Gio.AsyncResult, outgoing: _Outgoing) -> None:
        with self._pushed():
            self._in_flight.discard(outgoing)
            try:
                connection.call_finish(answer)
                taken = True
            except GLib.Error as error:
                _log.info("%s was not taken: %s", outgoing.what, Gio.DBusError.get_remote_error(error) or error.message)
                taken = False
            if not outgoing.future.done():
                outgoing.future.set_result(taken)
            self._progress_leave()

    def _broadcast(self, name: str, payload: Optional[str], future: Pending) -> None:
        if self._state is not _State.JOINED or not names.is_bus_text(name) or \
                (payload is not None and not (isinstance(payload, str) and names.is_bus_text(payload))):
            return future.set_result(False)
        try:
            self._connection.emit_signal(None, names.OBJECT_PATH, names.INTERFACE, "Broadcast", GLib.Variant(
                names.DELIVER_SIGNATURE, (name, payload is not None, payload or "", self.app_id, self.version, False)))
        except GLib.Error as error:
            _log.warning("Broadcast %s not sent: %s", name, error.message)
            return future.set_result(False)
        self._last_broadcast = time.monotonic()
        future.set_result(True)

    def _register(self, types: Iterable[str], add: bool, future: Pending) -> None:
        types = list(types)
        if not types or not all(isinstance(t, str) and names.is_bus_text(t) for t in types):
            return future.set_result(False)
        for message_type in types:
            if add:
                self._types[message_type] = None
            else:
                self._types.pop(message_type, None)
        self._send_registration(names.REGISTER_TYPE if add else names.UNREGISTER_TYPE, types, future)

    def _send_registration(self, registration: str, types: List[str], future: Pending) -> None:
        sent = Pending(self)
        sent.add_done_callback(lambda done: self._registration_answered(registration, types, done, future))
        self._send(self.service, names.SUITE_PREFIX + registration, documents.registration_document(types), sent)

    def _registration_answered(self, registration: str, types: List[str], sent: Pending, future: Pending) -> None:
        verb = "Registered" if registration == names.REGISTER_TYPE else "Unregistered"
        if sent.result():
            _log.info("%s %s with %s", verb, " ".join(types), self.service)
        else:
            _log.info("%s %s: the service %s did not take it", verb, " ".join(types), self.service)
        future.set_result(sent.result())

    # --- queries -------------------------------------------------------------

    def _owner_query(self, app_id: str, future: Pending, answer: Optional[Callable[[Optional[str]], bool]]) -> None:
        failed = False if answer is not None else 0
        receiver = names.bus_name(app_id) if isinstance(app_id, str) else None
        if receiver is None or self._state is not _State.JOINED:
            return future.set_result(failed)

        def attempt() -> bool:
            owner = self._facts.owner(receiver)
            if owner is checks.UNKNOWN:
                return False
            if answer is not None:
                future.set_result(answer(owner))
            elif owner is None:
                future.set_result(0)
            else:
                self._process_id(owner, future)
            return True

        if not attempt():
            self._waiters.append((attempt, future, failed))

    def _process_id(self, owner: str, future: Pending) -> None:
        def answered(connection, answer, unused) -> None:
            try:
                (pid,) = connection.call_finish(answer).unpack()
            except GLib.Error:
                pid = 0
            future.set_result(int(pid))

        self._connection.call(names.DRIVER, names.DRIVER_PATH, names.DRIVER, "GetConnectionUnixProcessID",
                              GLib.Variant("(s)", (owner,)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                              -1, None, answered, None)

    def _launch(self, app_id: str, command_line: str, focus: bool, future: Pending) -> None:
        if not all(isinstance(t, str) and names.is_bus_text(t) for t in (app_id, command_line)) or \
                names.bus_name(app_id) is None:
            return future.set_result(False)
        start = lambda: library.start(app_id.encode(), command_line.encode())  # noqa: E731
        if not focus or self._state is not _State.JOINED:
            return self._in_worker(future, start, False)
        running = Pending(self)

        def then(done: Pending) -> None:
            if not done.result():
                return self._in_worker(future, start, False)
            arguments = GLib.Variant(names.ACTIVATE_SIGNATURE, (self.app_id, command_line))
            self._queue(app_id, _Outgoing("Activate", arguments, future, "Activate to " + app_id, True))

        running.add_done_callback(then)
        self._owner_query(app_id, running, lambda owner: owner is not None)

    def _query_library(self, future: Pending, app_id: str, query: Callable[[bytes], object], failed: object) -> None:
        if not isinstance(app_id, str) or not names.is_bus_text(app_id):
            return future.set_result(failed)
        self._in_worker(future, lambda: query(app_id.encode()), failed)

    def _in_worker(self, future: Pending, work: Callable[[], object], failed: object) -> None:
        # Reading desktop entries and starting programs block: on a worker
        # thread, the answer handed back to the main context.
        if self._worker is None:
            self._worker = concurrent.futures.ThreadPoolExecutor(1, "kestrel queries")

        def run() -> None:
            try:
                value = work()
            except Exception:
                _log.exception("An application query failed")
                value = failed
            self._post(lambda: future.set_result(value))

        self._worker.submit(run)

    # --- leaving -------------------------------------------------------------

    def _leave(self, unregister: bool, future: Pending) -> None:
        if self._leave_future is not None:
            self._leave_future.add_done_callback(lambda done: future.set_result(None))
            return
        self._leave_future = future
        if self._state is _State.CLOSED:
            return future.set_result(None)
        if self._state is not _State.JOINED:
            return self._finish_leave()
        self._state = _State.LEAVING
        for inbound in self._checks.abandon_waiting():
            if inbound.invocation is not None:
                inbound.invocation.return_dbus_error(names.CLOSING_ERROR, "The participant is closing")
        if unregister and self._types:
            types = list(self._types)
            self._send_registration(names.UNREGISTER_TYPE, types, Pending(self))
        self._types.clear()
        self._leave_timer = self._after(_LEAVE_LIMIT_SECONDS, self._finish_leave)
        self._progress_leave()

    # Once every call has left, every peer sent to is pinged; the name goes
    # when all have answered, the calls' replies have come and a broadcast's
    # grace is over, or at the limit.
    def _progress_leave(self) -> None:
        if self._state is not _State.LEAVING or self._outbox or self._pings_out < 0:
            return
        if self._pings_out == 0 and self._sent_to:
            peers, self._sent_to = self._sent_to, set()
            self._pings_out = len(peers)
            for peer in peers:
                self._connection.call(peer, "/", "org.freedesktop.DBus.Peer", "Ping", None, None,
                                      Gio.DBusCallFlags.NO_AUTO_START, -1, None, self._pinged, None)
            return
        if self._pings_out == 0 and not self._in_flight:
            grace = self._last_broadcast + _BROADCAST_GRACE_SECONDS - time.monotonic()
            if grace > 0:
                self._pings_out = -1  # waiting for the grace timer
                self._after(grace, self._finish_leave)
                return
            self._finish_leave()

    def _pinged(self, connection, answer, unused) -> None:
        with self._pushed():
            try:
                connection.call_finish(answer)
            except GLib.Error:
                pass
            self._pings_out -= 1
            if self._pings_out == 0:
                self._progress_leave()

    def _finish_leave(self) -> None:
        if self._state is _State.CLOSED or self._finishing:
            return
        self._finishing = True
        if self._leave_timer is not None:
            self._leave_timer.destroy()
            self._leave_timer = None
        for queue in self._outbox.values():
            for outgoing in queue:
                outgoing.future.set_result(False)
        self._outbox.clear()
        for outgoing in self._in_flight:  # no reply in time: not known to be taken
            outgoing.future.set_result(False)
        self._in_flight.clear()
        if self._checks is not None:
            for inbound in self._checks.abandon_waiting():
                if inbound.invocation is not None:
                    inbound.invocation.return_dbus_error(names.CLOSING_ERROR, "The participant is closing")
        self._close_connection(self._left)

    def _left(self) -> None:
        _log.info("Left as %s", self.app_id)
        self._set_closed()

    def _close_connection(self, then: Callable[[], None]) -> None:
        connection, self._connection = self._connection, None
        if connection is None:
            return then()
        for subscription in self._subscriptions:
            connection.signal_unsubscribe(subscription)
        self._subscriptions.clear()
        for object_id in self._object_ids:
            connection.unregister_object(object_id)
        self._object_ids.clear()
        if connection.is_closed():
            return then()

        # Closing drops what is still queued (the last replies): flushed first.
        # Closing releases the name.
        def flushed(connection, answer, unused) -> None:
            with self._pushed():
                try:
                    connection.flush_finish(answer)
                except GLib.Error:
                    pass
                connection.close(None, None, None)
                then()

        connection.flush(None, flushed, None)

    def _set_closed(self) -> None:
        self._state = _State.CLOSED
        for _, future, failed in self._waiters:
            if not future.done():
                future.set_result(failed)
        self._waiters.clear()
        with self._lock:
            self._inbox_closed = True
            self._inbox_changed.notify_all()
        if self._worker is not None:
            self._worker.shutdown(wait=False)
        if self._leave_future is not None and not self._leave_future.done():
            self._leave_future.set_result(None)
        if self._loop is not None:
            self._loop.quit()


def _size(message: Optional[Message], sender: Optional[str]) -> int:
    if message is None:
        return len(sender or "")
    return 2 * (len(message.name) + len(message.payload or "")) + len(message.sender) + \
        len(message.sender_version) + len(sender or "")
