#!/usr/bin/python3
# Prints the file the desktop's icon theme finds for an icon name, as GTK
# (the toolkit of most menus and panels) looks up a desktop entry's Icon=;
# exits 1 when it finds none.
#   icon_lookup.py NAME
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

found = Gtk.IconTheme.get_default().lookup_icon(sys.argv[1], 48, 0)
if found is None or not found.get_filename():
    sys.exit(1)
print(found.get_filename())
