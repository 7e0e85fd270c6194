"""What a test needs to meet a program's window as a desktop user and a screen reader do: the
window manager's view of it (X properties read with xprop), the accessibility interface
(AT-SPI through libatspi) and the real pointer and keyboard (XTest). The window tests of several
folders share it: a script puts tests/common on its path and imports what it needs."""
import ctypes
import ctypes.util
import re
import subprocess
import sys
import time

ROUNDS = 2400  # every wait is a bounded number of rounds of 25 ms, generous for a loaded machine


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def wait_for(what, condition, rounds=ROUNDS, seen=None):
    """The first true value of `condition`; fails naming `what` (and what `seen` tells, where
    given) when none comes within the rounds."""
    for _ in range(rounds):
        value = condition()
        if value:
            return value
        time.sleep(0.025)
    fail("no " + what + ("; " + seen() if seen else ""))


# ---- The window manager's view ----

def xprop(*args):
    r = subprocess.run(["xprop", *args], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


def client_of(pid):
    """The managed top-level window of process `pid` (from the window manager's client list)."""
    def find():
        for w in re.findall(r"0x[0-9a-f]+", xprop("-root", "_NET_CLIENT_LIST")):
            if re.search(r"= %d$" % pid, xprop("-id", w, "_NET_WM_PID"), re.M):
                return w
        return None
    return wait_for("managed window of process %d" % pid, find)


def active_window():
    """The window the window manager has given the keyboard (_NET_ACTIVE_WINDOW), or None."""
    found = re.findall(r"0x[0-9a-f]+", xprop("-root", "_NET_ACTIVE_WINDOW"))
    return found[0] if found else None


def popups(pid):
    """The shown windows of process `pid` that no window manager manages (pop-up menus,
    tooltips): the root's children that xwininfo lists as mapped, named by the program and not
    in the client list."""
    managed = set(re.findall(r"0x[0-9a-f]+", xprop("-root", "_NET_CLIENT_LIST")))
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for w in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        if w in managed or not re.search(r"= %d$" % pid, xprop("-id", w, "_NET_WM_PID"), re.M):
            continue
        state = subprocess.run(["xwininfo", "-id", w], capture_output=True, text=True).stdout
        if "IsViewable" in state and "Override Redirect State: yes" in state:
            found.append(w)
    return found


def atoms(window, prop):
    text = xprop("-id", window, prop)
    return set(re.findall(r"[A-Z_]+_ACTION_[A-Z_]+", text)) if "=" in text else set()


def cardinals(window, prop):
    text = xprop("-id", window, prop)
    return [int(v, 0) for v in text.split("=", 1)[1].split(",")] if "=" in text else []


def geometry(window=None):
    """The window's place and size on the screen (x, y, width, height), as the X server has them;
    the whole screen's without a window."""
    text = subprocess.run(["xwininfo", *(["-id", window] if window else ["-root"])], capture_output=True,
                          text=True).stdout
    value = lambda label: int(re.search(label + r":\s+(-?\d+)", text).group(1))
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def frame_of(window):
    """The window with the frame the window manager put around it (x, y, width, height):
    its geometry widened by _NET_FRAME_EXTENTS (left, right, top, bottom)."""
    x, y, w, h = geometry(window)
    left, right, top, bottom = wait_for("frame extents of %s" % window, lambda: cardinals(window, "_NET_FRAME_EXTENTS"))
    return x - left, y - top, w + left + right, h + top + bottom


# ---- AT-SPI through libatspi ----

class AtspiRect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int)]


def load_atspi():
    a = ctypes.CDLL(ctypes.util.find_library("atspi") or "libatspi.so.0")
    p, i, s = ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p
    sigs = {
        "atspi_init": ([], i),
        "atspi_get_desktop": ([i], p),
        "atspi_accessible_get_child_count": ([p, p], i),
        "atspi_accessible_get_child_at_index": ([p, i, p], p),
        "atspi_accessible_get_name": ([p, p], s),
        "atspi_accessible_get_role_name": ([p, p], s),
        "atspi_accessible_get_process_id": ([p, p], ctypes.c_uint),
        "atspi_accessible_get_component_iface": ([p], p),
        "atspi_accessible_get_action_iface": ([p], p),
        "atspi_action_get_n_actions": ([p, p], i),
        "atspi_action_get_action_name": ([p, i, p], s),
        "atspi_action_get_key_binding": ([p, i, p], s),
        "atspi_accessible_get_description": ([p, p], s),
        "atspi_component_get_extents": ([p, i, p], ctypes.POINTER(AtspiRect)),
        "atspi_accessible_get_table_iface": ([p], p),
        "atspi_table_get_n_rows": ([p, p], i),
        "atspi_table_get_n_columns": ([p, p], i),
        "atspi_table_get_accessible_at": ([p, i, i, p], p),
        "atspi_table_get_column_description": ([p, i, p], s),
        "atspi_set_timeout": ([i, i], None),
    }
    for name, (args, res) in sigs.items():
        f = getattr(a, name)
        f.argtypes, f.restype = args, res
    a.atspi_init()
    return a


class Window:
    """A program's top-level window as the accessibility interface shows it: the frame named
    `caption` of the application of process `pid` (and of the name `app_name`, where given)."""

    def __init__(self, atspi, pid, caption="Form1", app_name=None):
        self.a = atspi
        self.pid = pid
        self.caption = caption
        self.app_name = app_name
        self.frame = None
        self.app = None

    def name(self, node):
        return (self.a.atspi_accessible_get_name(node, None) or b"").decode()

    def role(self, node):
        return (self.a.atspi_accessible_get_role_name(node, None) or b"").decode()

    def description(self, node):
        """What a screen reader reads beside the name (a control's tooltip)."""
        return (self.a.atspi_accessible_get_description(node, None) or b"").decode()

    def children(self, node):
        n = self.a.atspi_accessible_get_child_count(node, None)
        return [c for c in (self.a.atspi_accessible_get_child_at_index(node, k, None) for k in range(max(n, 0))) if c]

    def find(self):
        def look():
            for app in self.children(self.a.atspi_get_desktop(0)):
                if self.a.atspi_accessible_get_process_id(app, None) == self.pid and \
                        self.app_name in (None, self.name(app)):
                    for child in self.children(app):
                        if self.name(child) == self.caption:
                            self.app, self.frame = app, child
                            return True
            return False
        wait_for("window of process %d on the accessibility interface" % self.pid, look)

    def controls(self, role, node=None):
        """Every control of the role in the window (or under `node`), in the interface's order."""
        found = []
        for c in self.children(node or self.frame):
            if self.role(c) == role:
                found.append(c)
            if self.role(c) not in ("table", "status bar"):
                found += self.controls(role, c)
        return found

    def control(self, role, name=None, node=None):
        for c in self.controls(role, node):
            if name is None or self.name(c) == name:
                return c
        fail("no %s %r in the window" % (role, name))

    def button(self, caption):
        return self.control("push button", caption)

    def key_binding(self, node):
        """The key of the node's first action ("" when it offers none)."""
        iface = self.a.atspi_accessible_get_action_iface(node)
        return (self.a.atspi_action_get_key_binding(iface, 0, None) or b"").decode() if iface else ""

    def actions(self, node):
        iface = self.a.atspi_accessible_get_action_iface(node)
        if not iface:
            return []
        n = self.a.atspi_action_get_n_actions(iface, None)
        return [(self.a.atspi_action_get_action_name(iface, k, None) or b"").decode() for k in range(max(n, 0))]

    def status(self):
        return [self.name(label) for label in self.children(self.control("status bar"))]

    def waited(self, what, condition):
        """wait_for, naming the status panels' texts when nothing comes."""
        return wait_for(what, condition, seen=lambda: "status panels %r" % self.status())

    def table(self):
        return self.a.atspi_accessible_get_table_iface(self.control("table"))

    def cell(self, row, column):
        return self.a.atspi_table_get_accessible_at(self.table(), row, column, None)

    def rows(self):
        return self.a.atspi_table_get_n_rows(self.table(), None)

    def grid(self):
        """Column titles and the text of every row of the grid (indicator column left out)."""
        table = self.table()
        rows = self.a.atspi_table_get_n_rows(table, None)
        cols = self.a.atspi_table_get_n_columns(table, None)
        titles = [(self.a.atspi_table_get_column_description(table, c, None) or b"").decode() for c in range(1, cols)]
        cells = [[self.name(self.a.atspi_table_get_accessible_at(table, r, c, None)) for c in range(1, cols)]
                 for r in range(rows)]
        return titles, cells

    def extents(self, node):
        comp = self.a.atspi_accessible_get_component_iface(node)
        r = self.a.atspi_component_get_extents(comp, 0, None).contents  # screen coordinates
        return r.x, r.y, r.width, r.height

    def centre(self, node):
        x, y, w, h = self.extents(node)
        return x + w // 2, y + h // 2


# ---- The clipboard ----

def clipboard():
    """The text on the clipboard, as another program pastes it."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True).stdout


# ---- The real pointer and keyboard through XTest ----

class Input:
    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.t = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            fail("no X display")

    def move(self, x, y):
        self.t.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x.XSync(self.d, 0)

    def click(self, x, y, button=1):
        """A click of the pointer's button (1 the left, 3 the right) at x, y on the screen."""
        self.move(x, y)
        time.sleep(0.05)
        self.t.XTestFakeButtonEvent(self.d, button, 1, 0)
        self.x.XSync(self.d, 0)
        time.sleep(0.05)
        self.t.XTestFakeButtonEvent(self.d, button, 0, 0)
        self.x.XSync(self.d, 0)

    # The characters `type` types, each by the key of its key symbol without Shift.
    TYPED = {"/": "slash", ".": "period", "-": "minus"}

    def type(self, text):
        """Types `text` key by key: lower-case letters, digits, "/", "." and "-" only."""
        for ch in text:
            if not (ch.islower() or ch.isdigit() or ch in self.TYPED) or not ch.isascii():
                fail("cannot type %r" % ch)
            self.keys(self.TYPED.get(ch, ch))

    def keys(self, *names):
        """Presses the named keys in order and releases them in reverse (a chord such as
        "Control_L", "c")."""
        codes = [self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            self.t.XTestFakeKeyEvent(self.d, c, 1, 0)
            self.x.XSync(self.d, 0)
            time.sleep(0.02)
        for c in reversed(codes):
            self.t.XTestFakeKeyEvent(self.d, c, 0, 0)
            self.x.XSync(self.d, 0)
            time.sleep(0.02)
