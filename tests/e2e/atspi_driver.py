"""Drives a running program through the desktop's accessibility interface
(AT-SPI), as a screen reader or a GUI tester does: finds controls by role
and accessible name, presses them, types into them, clicks them with the
pointer where only a click will do, and photographs windows.

Runs with Debian's /usr/bin/python3 (python3-pyatspi) inside the display
and D-Bus session the runner script prepares."""

import os
import subprocess
import time

import pyatspi


class JourneyError(AssertionError):
    pass


def _safe(fn, default=None):
    try:
        return fn()
    except Exception:  # the object went away while we looked at it
        return default


def role(acc):
    return _safe(acc.getRoleName, "")


def name(acc):
    return _safe(lambda: acc.name, "")


def showing(acc):
    st = _safe(acc.getState)
    return bool(st and st.contains(pyatspi.STATE_SHOWING))


def children(acc):
    n = _safe(lambda: acc.childCount, 0) or 0
    for i in range(n):
        c = _safe(lambda: acc.getChildAtIndex(i))
        if c is not None:
            yield c


def walk(acc):
    yield acc
    for c in children(acc):
        yield from walk(c)


class App:
    """The program under test, found on the accessibility bus by name."""

    def __init__(self, app_name, timeout=30):
        self.app_name = app_name
        self.root = wait_for(lambda: self._find_app(), timeout, f"application '{app_name}' on the accessibility bus")

    def _find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for a in children(desktop):
            if name(a) == self.app_name:
                return a
        return None

    def windows(self):
        return [w for w in children(self.root) if showing(w)]

    def window(self, title, timeout=20):
        return wait_for(lambda: next((w for w in self.windows() if name(w) == title), None), timeout,
                        f"window '{title}'")

    def gone(self, title, timeout=20):
        wait_for(lambda: not any(name(w) == title for w in self.windows()), timeout, f"window '{title}' to close")


def find(root, rolename=None, accname=None, visible=True, pred=None):
    for acc in walk(root):
        if rolename is not None and role(acc) != rolename:
            continue
        if accname is not None and name(acc) != accname:
            continue
        if visible and not showing(acc):
            continue
        if pred is not None and not pred(acc):
            continue
        return acc
    return None


def get(root, rolename=None, accname=None, timeout=10, visible=True, pred=None):
    what = f"{rolename or 'control'} '{accname}'" if accname is not None else (rolename or "control")
    return wait_for(lambda: find(root, rolename, accname, visible, pred), timeout, what)


def find_all(root, rolename=None, accname=None, visible=True):
    return [a for a in walk(root)
            if (rolename is None or role(a) == rolename)
            and (accname is None or name(a) == accname)
            and (not visible or showing(a))]


def wait_for(probe, timeout, what):
    end = time.monotonic() + timeout
    while True:
        value = _safe(probe)
        if value:
            return value
        if time.monotonic() > end:
            raise JourneyError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.1)


def act(acc, *names):
    """Runs the first of the named actions the control offers."""
    action = acc.queryAction()
    offered = [action.getName(i) for i in range(action.nActions)]
    for wanted in names:
        if wanted in offered:
            action.doAction(offered.index(wanted))
            return
    raise JourneyError(f"{role(acc)} '{name(acc)}' offers {offered}, none of {names}")


def press(acc):
    act(acc, "Press", "Click", "Toggle", "Activate")


def focus(acc):
    _safe(lambda: acc.queryComponent().grabFocus())


def text_of(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


def set_text(acc, value):
    focus(acc)
    acc.queryEditableText().setTextContents(value)


def value_of(acc):
    return acc.queryValue().currentValue


def set_value(acc, v):
    acc.queryValue().currentValue = v


# Qt reports positions and sizes in its scaled (device-independent) pixels;
# the screen, the pointer and the screenshots count real ones.
SCALE = float(os.environ.get("QT_SCALE_FACTOR", "1") or 1)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return tuple(round(v * SCALE) for v in (e.x, e.y, e.width, e.height))


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(acc, dx=None, dy=None, double=False):
    """A pointer click in the control (its centre unless told)."""
    x, y, w, h = extents(acc)
    px = x + (w // 2 if dx is None else dx)
    py = y + (h // 2 if dy is None else dy)
    xdotool("mousemove", px, py)
    time.sleep(0.05)
    xdotool("click", "--repeat", 2 if double else 1, 1)


def drag(acc, x0, y0, x1, y1):
    """Drags with the left button from one point of the control to another."""
    x, y, _, _ = extents(acc)
    xdotool("mousemove", x + x0, y + y0)
    xdotool("mousedown", 1)
    for i in range(1, 9):
        xdotool("mousemove", x + x0 + (x1 - x0) * i // 8, y + y0 + (y1 - y0) * i // 8)
        time.sleep(0.02)
    xdotool("mouseup", 1)


def key(*keys):
    xdotool("key", *keys)


def screenshot(acc, path):
    """Saves the part of the screen the window covers."""
    x, y, w, h = extents(acc)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)


def unnamed_focusable(root):
    """Every showing focusable control without an accessible name."""
    skip = {"table cell", "list item", "tree item", "table column header", "filler", "panel",
            "scroll bar", "viewport", "page tab list", "frame", "dialog", "window", "menu"}
    out = []
    for acc in walk(root):
        st = _safe(acc.getState)
        if not st or not st.contains(pyatspi.STATE_FOCUSABLE) or not st.contains(pyatspi.STATE_SHOWING):
            continue
        if role(acc) in skip:
            continue
        if role(_safe(lambda: acc.parent)) == "combo box":
            continue  # an editable box's line: the box carries the name
        if not name(acc).strip() and not labelled_by(acc):
            out.append(f"{role(acc)} in {describe_path(acc)}")
    return out


def labelled_by(acc):
    """The name of the label that names the control (a buddy label); combo
    boxes on this platform carry their value as the name and their caption
    this way."""
    for rel in _safe(acc.getRelationSet, []) or []:
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            target = rel.getTarget(0)
            if name(target).strip():
                return name(target)
    return ""


def describe_path(acc):
    parts = []
    cur = acc
    for _ in range(8):
        cur = _safe(lambda: cur.parent)
        if cur is None:
            break
        n = name(cur)
        if n:
            parts.append(f"{role(cur)} '{n}'")
    return " < ".join(parts) or "?"


def dump(acc, depth=0, out=None):
    lines = [] if out is None else out
    acts = []
    try:
        a = acc.queryAction()
        acts = [a.getName(i) for i in range(a.nActions)]
    except Exception:
        pass
    lines.append("  " * depth + f"[{role(acc)}] '{name(acc)}' showing={int(showing(acc))} {acts}")
    for c in children(acc):
        dump(c, depth + 1, lines)
    return lines
