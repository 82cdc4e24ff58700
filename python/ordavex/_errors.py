"""The exceptions: one base class, and subclasses where a caller acts differently."""


class UnitError(Exception):
    """A call on a unit failed; the message is the library's one sentence naming what failed.

    Raised as it is for failures no subclass covers: several units when none was chosen, a unit
    already open in this process, a bridge that would not open, a handle already closed."""


class NoUnitError(UnitError):
    """The selector names no bridge on the bus (no unit attached, another serial number, an index
    past the list's end)."""


class UnitAwayError(UnitError):
    """The unit was unplugged; the handle stays valid and the library reopens the unit when it is
    back (Unit.away says whether it still is away)."""


class RefusedError(UnitError):
    """The unit is connected but the command did not succeed: no reply in time, a write that did
    not verify, a value that cannot be sent."""
