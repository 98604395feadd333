#!/usr/bin/python3
# A small GTK window whose button can be dragged, offering text/uri-list: the
# test's stand-in for a file manager, so a real native drop reaches the
# application under Xvfb (the pointer is moved with xdotool).
#   drag-source.py X Y URI...   prints "ready" once shown; ends after the drag.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]

window = Gtk.Window(title="drag source")
window.set_default_size(200, 200)
window.move(x, y)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                       Gdk.DragAction.COPY)


def on_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)


def on_end(_widget, _context):
    GLib.timeout_add(300, Gtk.main_quit)


def on_shown(_widget, _event):
    print("ready", flush=True)
    return False


button.connect("drag-data-get", on_get)
button.connect("drag-end", on_end)
window.connect("map-event", on_shown)
window.connect("destroy", Gtk.main_quit)
window.add(button)
window.show_all()
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
