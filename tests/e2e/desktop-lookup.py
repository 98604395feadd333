#!/usr/bin/python3
# Looks an application up as a desktop does, through GLib's desktop-entry
# search and GTK's icon theme, in the folders of XDG_DATA_DIRS: which program
# its menu entry starts and which picture its icon is at each size.
#   desktop-lookup.py ENTRY-ID   prints one JSON object.
import json
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

entry_id = sys.argv[1]
info = Gio.DesktopAppInfo.new(entry_id)
if info is None:
    # GLib hides an entry whose program it cannot find, as the menus do.
    print(json.dumps({"found": False}))
    sys.exit(0)

_, argv = GLib.shell_parse_argv(info.get_commandline())
icon = info.get_icon()
theme = Gtk.IconTheme.new()
pictures = {}
for size, scale in [(16, 1), (32, 1), (128, 1), (256, 1), (128, 2)]:
    found = theme.lookup_icon_for_scale(icon.to_string(), size, scale, 0) if icon else None
    key = f"{size}@{scale}" if scale > 1 else str(size)
    pictures[key] = found.get_filename() if found else None

print(json.dumps({
    "found": True,
    "file": info.get_filename(),
    "argv": argv,
    "icon": icon.to_string() if icon else None,
    "name": info.get_name(),
    "shown": info.should_show(),
    "pictures": pictures,
}))
