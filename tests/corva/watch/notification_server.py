#!/usr/bin/python3
# A desktop notification server for the watcher's tests, on the session bus:
# org.freedesktop.Notifications with the methods and signatures desktops use, each
# Notify written to LOG as one JSON line. With --open it then invokes the
# notice's "default" action, as a click on the notice would.
# usage: notification_server.py LOG [--open]
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log, invoke):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.invoke = invoke
        self.last = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        record = {
            "id": self.last,
            "app": str(app),
            "replaces": int(replaces),
            "icon": str(icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            # Urgency travels as a D-Bus byte: its type name too, not only its value.
            "urgency": int(hints["urgency"]) if "urgency" in hints else None,
            "urgency_type": type(hints["urgency"]).__name__ if "urgency" in hints else None,
            "timeout": int(timeout),
        }
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        if self.invoke:
            # After the reply: the client knows the id before the signal comes.
            GLib.idle_add(self.Open, self.last)
        return dbus.UInt32(self.last)

    def Open(self, notice):
        self.ActionInvoked(dbus.UInt32(notice), "default")
        return False

    @dbus.service.method(INTERFACE, in_signature="u")
    def CloseNotification(self, notice):
        self.NotificationClosed(notice, dbus.UInt32(3))

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("corva-test", "corva", "1", "1.2")

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, notice, action):
        pass

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, notice, reason):
        pass


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--open"):
        sys.exit("usage: notification_server.py LOG [--open]")
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1], len(sys.argv) == 3)
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    main()
