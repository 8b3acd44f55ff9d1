#!/usr/bin/python3
"""Stand-ins for two desktop services, on the test's private session bus.

  desktop_services.py LOG ANSWER

- org.freedesktop.Notifications: every Notify and CloseNotification call is
  logged; the control method org.zorvan.Test.Click(id) makes the service
  report a click on notification id (ActivationToken, then ActionInvoked
  "default").
- org.freedesktop.portal.Desktop, FileChooser.SaveFile: logged, and answered
  with the path read from the file ANSWER (the user's choice), or cancelled
  when that file is missing or empty. Where portals are in use, GIO asks the
  portal about the network too: NetworkMonitor says the network is all there
  and ProxyResolver that no proxy is in the way.

LOG gets one JSON object per line. "ready" is printed once both names are owned.
"""

import json
import sys
from pathlib import Path

from gi.repository import Gio, GLib

LOG, ANSWER = Path(sys.argv[1]), Path(sys.argv[2])

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.zorvan.Test">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="SaveFile">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" direction="out"/></method>
    <method name="GetMetered"><arg type="b" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

node = Gio.DBusNodeInfo.new_for_xml(XML)
state = {"next_id": 0, "bus": None, "owned": 0}


def log(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


def notifications(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        app, _, _, summary, body, actions, _, _ = params.unpack()
        state["next_id"] += 1
        log({"kind": "notify", "id": state["next_id"], "app": app, "summary": summary, "body": body,
             "actions": actions})
        invocation.return_value(GLib.Variant("(u)", (state["next_id"],)))
    elif method == "CloseNotification":
        (nid,) = params.unpack()
        log({"kind": "close", "id": nid})
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "zorvan-tests", "1", "1.2")))
    elif method == "Click":
        (nid,) = params.unpack()
        # As a desktop's service does: an activation token first, then the click.
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "ActivationToken", GLib.Variant("(us)", (nid, "zorvan-test-token")))
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "ActionInvoked", GLib.Variant("(us)", (nid, "default")))
        invocation.return_value(None)


def portal(conn, sender, path, iface, method, params, invocation):
    parent, title, options = params.unpack()
    token = options.get("handle_token", "t")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
    answer = ANSWER.read_text().strip() if ANSWER.exists() else ""
    log({"kind": "save", "title": title, "current_name": options.get("current_name"), "answer": answer})
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    # The desktop's portal always sends "uris", an empty list when the user
    # cancelled; GTK's portal client reads it unchecked and crashes without it.
    uris = [Gio.File.new_for_path(answer).get_uri()] if answer else []
    response = GLib.Variant("(ua{sv})", (0 if answer else 1, {"uris": GLib.Variant("as", uris)}))
    # Sent to the caller alone, as the desktop's portal does.
    conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response", response)


def network(conn, sender, path, iface, method, params, invocation):
    answers = {
        "GetAvailable": GLib.Variant("(b)", (True,)),
        "GetMetered": GLib.Variant("(b)", (False,)),
        "GetConnectivity": GLib.Variant("(u)", (4,)),  # full
        "GetStatus": GLib.Variant("(a{sv})", ({"available": GLib.Variant("b", True),
                                               "metered": GLib.Variant("b", False),
                                               "connectivity": GLib.Variant("u", 4)},)),
        "CanReach": GLib.Variant("(b)", (True,)),
        "Lookup": GLib.Variant("(as)", (["direct://"],)),
    }
    invocation.return_value(answers[method])


def portal_property(conn, sender, path, iface, name):
    return GLib.Variant("u", 3)


def on_bus(conn, name):
    state["bus"] = conn
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], notifications, None, None)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[1], notifications, None, None)
    conn.register_object("/org/freedesktop/portal/desktop", node.interfaces[2], portal, portal_property, None)
    conn.register_object("/org/freedesktop/portal/desktop", node.interfaces[3], network, portal_property, None)
    conn.register_object("/org/freedesktop/portal/desktop", node.interfaces[4], network, portal_property, None)


def on_name(conn, name):
    state["owned"] += 1
    if state["owned"] == 2:
        print("ready", flush=True)


def on_lost(conn, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 None, on_name, on_lost)
GLib.MainLoop().run()
