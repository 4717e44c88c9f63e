#!/usr/bin/env python3
"""The dialog as a screen reader meets it, over AT-SPI (python3-pyatspi).

Starts korvex-update --simulate in the language given, reads its tree (the
window's name, each control's role and name, the progress bar's value, no
hidden success label), then does a whole update through the accessibility
interface alone: presses USB_Update with its action, types the image's path
into the file chooser and presses its Open button, presses OK in the
confirmation and in the result's box (an alert). Meanwhile it counts the
status object's name changes, which are the announcements: one per phase
and quarter (their exact texts, which Qt's events do not carry, are
checked through QAccessible in qt_accessibility_test.cpp). Run through
with-atspi.sh.

    atspi_dialog.py KORVEX_UPDATE IMAGE LANG
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

PROGRAM, IMAGE, LANG = sys.argv[1:4]
CHINESE = LANG.startswith("zh_CN")
TEXTS = {
    "bar": "更新进度" if CHINESE else "Update progress",
    "success_label": "更新成功！" if CHINESE else "Updated successful!",
    "ok": ("确定", "OK"),
    "open": ("打开", "Open"),
    "said": (["正在比较手柄中的固件与文件", "正在写入固件", "正在读回并校验固件", "正在完成更新",
              "已完成 25%", "已完成 50%", "已完成 75%", "已完成 100%"] if CHINESE else
             ["Comparing the controller's firmware with the file", "Writing the firmware",
              "Reading the firmware back to check it", "Finishing the update",
              "25% done", "50% done", "75% done", "100% done"]),
}
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def pump(seconds):
    """Lets AT-SPI events arrive for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(0.01)


def wait_for(find, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        pump(0.1)
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def clean(name):
    return (name or "").replace("&", "")


def find_all(root, role=None, name=None, startswith=None):
    found = []
    for node in walk(root):
        try:
            if role is not None and node.getRole() != role:
                continue
            text = clean(node.name)
            if name is not None and text != name:
                continue
            if startswith is not None and not text.startswith(startswith):
                continue
            found.append(node)
        except Exception:  # a node gone meanwhile
            continue
    return found


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "korvex-update":
            return app
    return None


def windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click"):
            return action.doAction(i)
    return action.doAction(0)


def press_button_in_new_window(app, main, labels, saying, seconds=60):
    """Waits for a window other than the main one that has a label with
    saying in it and a button named one of labels; presses the button;
    returns the texts of that window's labels and its role."""
    def find():
        for window in windows(app):
            if window == main:
                continue
            try:
                texts = [clean(n.name) for n in find_all(window, pyatspi.ROLE_LABEL)]
            except Exception:
                continue
            if not any(saying in t for t in texts):
                continue
            for label in labels:
                buttons = find_all(window, pyatspi.ROLE_PUSH_BUTTON, startswith=label)
                if buttons:
                    return window, buttons[0]
        return None
    found = wait_for(find, seconds)
    if not found:
        return None
    window, button = found
    texts = [clean(n.name) for n in find_all(window, pyatspi.ROLE_LABEL)]
    roles = window.getRoleName()
    press(button)
    return texts, roles


said = []


def on_name_change(event):
    # Qt's event names the object, not the text: the name read here may
    # already be a later one. The count of events is exact.
    try:
        if event.source.getRole() == pyatspi.ROLE_STATUS_BAR:
            said.append(clean(event.source.name))
    except Exception:  # an object of the closed file chooser
        pass


def main():
    env = dict(os.environ)
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    env["LANG"] = LANG
    work = tempfile.mkdtemp(prefix="korvex-atspi-")
    # Its own state folder: the emulated controller starts as new and what
    # it keeps reaches neither another test nor the user's.
    env["XDG_STATE_HOME"] = os.path.join(work, "state")
    program = subprocess.Popen([PROGRAM, "--simulate"], cwd=work, env=env)
    try:
        run(program)
    finally:
        program.kill()
        program.wait()
    print("atspi_dialog.py: " + ("all passed" if not failures else f"{len(failures)} failed"))
    return 0 if not failures else 1


def run(program):
    app = wait_for(application, 30)
    if app is None:
        desktop = pyatspi.Registry.getDesktop(0)
        names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount)]
        print("applications on the bus: %r; the program %s" %
              (names, "runs" if program.poll() is None else "ended with %s" % program.poll()))
    check(app is not None, "the program is on the accessibility bus")
    if app is None:
        return
    main = wait_for(lambda: next((w for w in windows(app)
                                  if clean(w.name).startswith("Korvex Update v2.16")), None))
    check(main is not None, "its window is named by its title")
    if main is None:
        return
    wait_for(lambda: "(Device:" in main.name, 10)
    check(main.name == "Korvex Update v2.16 (Device: v1.9)", "title with the version: " + main.name)

    bars = find_all(main, pyatspi.ROLE_PROGRESS_BAR)
    check(len(bars) == 1 and clean(bars[0].name) == TEXTS["bar"],
          "one progress bar, named " + TEXTS["bar"])
    if bars:
        value = bars[0].queryValue()
        check((value.minimumValue, value.maximumValue, value.currentValue) == (0, 100, 0),
              "the bar's value: 0 of 0..100")
    buttons = find_all(main, pyatspi.ROLE_PUSH_BUTTON, name="USB_Update")
    check(len(buttons) == 1, "a push button named USB_Update")
    labels = [clean(n.name) for n in find_all(main, pyatspi.ROLE_LABEL)]
    check(any(t.startswith("1.") for t in labels), "the instructions are a label with their text")
    check(TEXTS["success_label"] not in labels, "no hidden success label in the tree while idle")
    check(len(find_all(main, pyatspi.ROLE_STATUS_BAR)) == 1, "a status object for announcements")
    if not buttons:
        return

    pyatspi.Registry.registerEventListener(on_name_change, "object:property-change:accessible-name")
    pump(1.0)  # the program learns that someone listens
    press(buttons[0])
    # The file chooser: the image's path typed into its file name field.
    chooser = wait_for(lambda: next((w for w in windows(app) if w != main and
                                     find_all(w, pyatspi.ROLE_TEXT)), None))
    check(chooser is not None, "USB_Update pressed over AT-SPI opens the file chooser")
    if chooser is None:
        return
    field = find_all(chooser, pyatspi.ROLE_TEXT)[-1]
    field.queryEditableText().setTextContents(IMAGE)
    pump(0.3)
    opened = wait_for(lambda: next((b for label in TEXTS["open"]
                                    for b in find_all(chooser, pyatspi.ROLE_PUSH_BUTTON,
                                                      startswith=label)), None))
    check(opened is not None, "the chooser's Open button")
    if opened is None:
        return
    press(opened)
    confirmation = press_button_in_new_window(app, main, TEXTS["ok"], "V1.6")
    check(confirmation is not None,
          "the confirmation names the version, answered OK: %r" % (confirmation,))
    result = press_button_in_new_window(app, main, TEXTS["ok"], "Updated successful!", 120)
    check(result is not None and result[1] == "alert",
          "the result's box, an alert, says \"Updated successful!\": %r" % (result,))
    pump(1.0)
    check(len(said) == len(TEXTS["said"]) and set(said) <= set(TEXTS["said"]) and
          said[-1] == TEXTS["said"][3],
          "one name change of the status object per phase and quarter, the last one "
          "the finishing phase: %r" % said)
    labels = [clean(n.name) for n in find_all(main, pyatspi.ROLE_LABEL)]
    check(TEXTS["success_label"] in labels, "the shown success label is in the tree")
    if bars:
        check(bars[0].queryValue().currentValue == 0, "the bar is back at 0")
    check(program.poll() is None, "the program still runs")


if __name__ == "__main__":
    sys.exit(main())
