"""Who sent each message, decided without blocking the main loop.

``BusFacts`` keeps the owners of participants' names, learnt only from the
bus driver (its NameOwnerChanged signals and GetNameOwner answers), and the
users of connections (GetConnectionUnixUser); whatever it does not know yet
it asks the driver asynchronously. ``SenderChecks`` holds an inbound message
whose checks need such an answer behind every earlier message of its sender,
while messages of other senders pass it: at most 256 messages (16 MiB of
text) wait, beyond that a message is refused. Both are the Python
counterpart of libKestrelWrapper.so's ``inbound_checks.h`` and are as strict:
the sender must own the bus name of the application id it claims and run as
this user. Used by ``kestrel.application`` on its main loop's thread only.
"""

from __future__ import annotations

import collections
import enum
import logging
from dataclasses import dataclass
from typing import Any, Callable, Deque, Dict, List, Optional, Union

from gi.repository import Gio, GLib

from . import names

_log = logging.getLogger("kestrel")


class _Unknown:
    def __repr__(self) -> str:
        return "UNKNOWN"


UNKNOWN = _Unknown()
"""What BusFacts answers while it asks the driver; it calls ``learnt`` when the answer comes."""


class BusFacts:
    """Owners of names and users of connections, from the bus driver only.
    Unique names are never reused on a bus, so users can be remembered; both
    maps are emptied when they grow past their bound."""

    MAX_OWNERS = 4096
    MAX_USERS = 1024

    def __init__(self, connection: Gio.DBusConnection, context: GLib.MainContext,
                 learnt: Callable[[], None]) -> None:
        self._connection = connection
        self._context = context  # where the answers are dispatched
        self._learnt = learnt
        self._owners: Dict[str, str] = {}  # "" for none
        self._users: Dict[str, Optional[int]] = {}  # None: the driver could not tell
        self._asking_owner: set = set()
        self._asking_user: set = set()

    def owner(self, name: str) -> Union[str, None, _Unknown]:
        """The unique name that owns ``name``, None for nobody, or UNKNOWN."""
        known = self._owners.get(name)
        if known is not None:
            return known or None
        self._ask("GetNameOwner", name, "(s)", self._asking_owner, self._owner_answered)
        return UNKNOWN

    def user(self, unique_name: str) -> Union[int, None, _Unknown]:
        """The user id the connection ``unique_name`` runs as, None when the
        driver could not tell (it is gone), or UNKNOWN."""
        if unique_name in self._users:
            return self._users[unique_name]
        self._ask("GetConnectionUnixUser", unique_name, "(u)", self._asking_user, self._user_answered)
        return UNKNOWN

    def owner_changed(self, name: str, old_owner: str, new_owner: str) -> None:
        """A NameOwnerChanged signal that the bus driver itself sent."""
        self._remember(self._owners, self.MAX_OWNERS, name, new_owner)
        if old_owner:
            self._users.pop(old_owner, None)

    def _ask(self, member: str, key: str, reply: str, asking: set, answered) -> None:
        if key in asking:
            return
        asking.add(key)
        self._context.push_thread_default()
        try:
            self._connection.call(names.DRIVER, names.DRIVER_PATH, names.DRIVER, member,
                                  GLib.Variant("(s)", (key,)), GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, -1, None, answered, key)
        finally:
            self._context.pop_thread_default()

    def _owner_answered(self, connection: Gio.DBusConnection, result: Gio.AsyncResult, name: str) -> None:
        self._asking_owner.discard(name)
        try:
            (owner,) = connection.call_finish(result).unpack()
        except GLib.Error:
            owner = ""  # NameHasNoOwner, or no answer: nobody
        self._remember(self._owners, self.MAX_OWNERS, name, owner)
        self._learnt()

    def _user_answered(self, connection: Gio.DBusConnection, result: Gio.AsyncResult, unique: str) -> None:
        self._asking_user.discard(unique)
        try:
            (user,) = connection.call_finish(result).unpack()
        except GLib.Error:
            user = None
        self._remember(self._users, self.MAX_USERS, unique, user)
        self._learnt()

    @staticmethod
    def _remember(table: dict, bound: int, key: str, value) -> None:
        if len(table) >= bound and key not in table:
            table.clear()
        table[key] = value


class Check(enum.Enum):
    PASSED = "passed"
    FAILED = "failed"
    UNKNOWN = "unknown"


@dataclass
class Inbound:
    """One received call or broadcast and what its sender must be."""

    member: str  # Deliver, Activate or Broadcast
    sender: str  # the sending connection's unique name
    claimed_app_id: Optional[str]  # the id whose bus name the sender must own, if any
    message: Any  # the kestrel.Message the application gets when it is admitted
    invocation: Optional[Gio.DBusMethodInvocation] = None  # a call's, for the reply
    size: int = 0  # its text, counted against the waiting limit
    owns_claimed_id: Check = Check.UNKNOWN
    same_user: Check = Check.UNKNOWN
    sender_user: Optional[int] = None

    def decided(self) -> bool:
        return Check.UNKNOWN not in (self.owns_claimed_id, self.same_user)


class SenderChecks:
    """Decides each inbound message now or once the facts it needs arrive;
    ``decided`` gets every message, in the order its sender sent them, once
    both checks are known; ``over_limit`` one that found too many waiting."""

    MAX_WAITING = 256
    MAX_WAITING_BYTES = 16 << 20

    def __init__(self, facts: BusFacts, own_user: int, decided: Callable[[Inbound], None],
                 over_limit: Callable[[Inbound], None]) -> None:
        self._facts = facts
        self._own_user = own_user
        self._decided = decided
        self._over_limit = over_limit
        self._waiting: Deque[Inbound] = collections.deque()
        self._waiting_bytes = 0
        self._waiting_by_sender: Dict[str, int] = collections.Counter()
        self._refusing_burst = False

    def take(self, inbound: Inbound) -> None:
        inbound.owns_claimed_id = Check.UNKNOWN if inbound.claimed_app_id is not None else Check.PASSED
        inbound.same_user = Check.UNKNOWN
        self._fill(inbound)
        if inbound.decided() and not self._waiting_by_sender.get(inbound.sender):
            self._decided(inbound)
            return
        if len(self._waiting) >= self.MAX_WAITING or \
                self._waiting_bytes + inbound.size > self.MAX_WAITING_BYTES:
            if not self._refusing_burst:
                self._refusing_burst = True
                _log.warning("Refused %s from %s: %d messages wait for their sender checks; further "
                             "messages are refused without a log record until they are done",
                             inbound.member, inbound.sender, len(self._waiting))
            self._over_limit(inbound)
            return
        self._waiting_bytes += inbound.size
        self._waiting_by_sender[inbound.sender] += 1
        self._waiting.append(inbound)

    def learnt(self) -> None:
        """Settles what the facts now tell and hands on every decided message
        that no undecided one of its sender precedes."""
        ready: List[Inbound] = []
        still: Deque[Inbound] = collections.deque()
        blocked = set()
        for inbound in self._waiting:
            self._fill(inbound)
            if inbound.sender not in blocked and inbound.decided():
                self._forget(inbound)
                ready.append(inbound)
            else:
                blocked.add(inbound.sender)
                still.append(inbound)
        self._waiting = still
        if not self._waiting:
            self._refusing_burst = False
        for inbound in ready:
            self._decided(inbound)

    def abandon_waiting(self) -> List[Inbound]:
        """Every waiting message, forgotten."""
        abandoned = list(self._waiting)
        self._waiting.clear()
        self._waiting_by_sender.clear()
        self._waiting_bytes = 0
        self._refusing_burst = False
        return abandoned

    def _forget(self, inbound: Inbound) -> None:
        self._waiting_bytes -= inbound.size
        self._waiting_by_sender[inbound.sender] -= 1
        if self._waiting_by_sender[inbound.sender] == 0:
            del self._waiting_by_sender[inbound.sender]

    # A check once settled stays as it was judged.
    def _fill(self, inbound: Inbound) -> None:
        if inbound.owns_claimed_id is Check.UNKNOWN:
            name = names.bus_name(inbound.claimed_app_id)
            owner = self._facts.owner(name) if name is not None else None
            if owner is not UNKNOWN:
                inbound.owns_claimed_id = Check.PASSED if owner == inbound.sender else Check.FAILED
        if inbound.same_user is Check.UNKNOWN:
            user = self._facts.user(inbound.sender) if inbound.sender else None
            if user is not UNKNOWN:
                inbound.sender_user = user
                inbound.same_user = Check.PASSED if user == self._own_user else Check.FAILED
