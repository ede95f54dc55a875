#!/usr/bin/python3
"""Reads an application over the accessibility bus, as a screen reader does.

  atspi_probe.py tree APP WINDOW           the window's showing subtree, one
                                           node a line: depth, role, name,
                                           states, actions (tab-separated)
  atspi_probe.py act APP WINDOW NAME ACTION   runs the action of the first
                                           node whose name starts with NAME
  atspi_probe.py listen APP EVENT SECONDS  prints "name<TAB>detail" of each
                                           EVENT for that long
Exit status 2 when the application or window is not on the bus.
"""
import sys

import pyatspi

STATES = [
    ("focusable", pyatspi.STATE_FOCUSABLE),
    ("focused", pyatspi.STATE_FOCUSED),
    ("expandable", pyatspi.STATE_EXPANDABLE),
    ("expanded", pyatspi.STATE_EXPANDED),
    ("collapsed", pyatspi.STATE_COLLAPSED),
]


def app_named(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def window(app, title):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title:
            return w
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def walk(node, depth=0):
    if node is None or (depth > 0 and not showing(node)):
        return
    yield depth, node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def actions(node):
    try:
        a = node.queryAction()
    except NotImplementedError:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def line(depth, node):
    states = node.getState()
    shown = [n for n, s in STATES if states.contains(s)]
    return "\t".join([str(depth), node.getRoleName(), node.name, ",".join(shown), ",".join(actions(node))])


def main(argv):
    cmd, app_name = argv[1], argv[2]
    app = app_named(app_name)
    if app is None:
        print("no application " + app_name, file=sys.stderr)
        return 2
    if cmd == "listen":
        event, seconds = argv[3], float(argv[4])
        from gi.repository import GLib

        def heard(e):
            if e.host_application is not None and e.host_application.name == app_name:
                print("%s\t%s" % (e.source.name if e.source else "", e.any_data), flush=True)

        pyatspi.Registry.registerEventListener(heard, event)
        GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
        print("listening", flush=True)
        pyatspi.Registry.start()
        return 0
    win = window(app, argv[3])
    if win is None:
        print("no window " + argv[3], file=sys.stderr)
        return 2
    if cmd == "tree":
        for depth, node in walk(win):
            print(line(depth, node))
        return 0
    if cmd == "act":
        name, action = argv[4], argv[5]
        for _, node in walk(win):
            if node.name.startswith(name):
                names = actions(node)
                if action in names:
                    node.queryAction().doAction(names.index(action))
                    print("ok")
                    return 0
        print("no action %r on %r" % (action, name), file=sys.stderr)
        return 1
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
