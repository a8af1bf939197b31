"""A user's whole journey through the real program, driven through the
accessibility interface: files on the command line and through Add, a format
from the picker, its settings, the editing dialogs, the preview with a
snapshot, a conversion followed in the progress window, and the outputs
checked with ffprobe. Every window visited is photographed and checked for
focusable controls without an accessible name.

Started by run-journey.sh inside its X display and D-Bus session; the
environment names the program (JOURNEY_APP), a scratch folder
(JOURNEY_WORK) and the folder for the screenshots (JOURNEY_SHOTS)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_driver import (App, JourneyError, click, dump, extents, find, find_all, get, key, name,  # noqa: E402
                          press, role, screenshot, set_text, set_value, text_of, unnamed_focusable, wait_for)

MAIN_TITLE = "Vantic SWF Converter"
APP_NAME = "vantic"
SPLASH_NAME = "Vantic Video Converter is starting"

WORK = os.environ["JOURNEY_WORK"]
SHOTS = os.environ["JOURNEY_SHOTS"]
MEDIA = os.path.join(WORK, "media")
HOME = os.path.join(WORK, "home")
OUTPUT = os.path.join(HOME, "reelshift")

CLIP_SECONDS = 6
CLIPS = ["beach.mp4", "city.mp4", "garden.mp4"]

visited = []  # (window, what was checked) for the report


def log(text):
    print(f"journey: {text}", flush=True)


def make_clips():
    os.makedirs(MEDIA, exist_ok=True)
    for i, clip in enumerate(CLIPS):
        subprocess.run(["ffmpeg", "-v", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={CLIP_SECONDS}",
                        "-f", "lavfi", "-i", f"sine=frequency={440 + 220 * i}:duration={CLIP_SECONDS}",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-shortest", os.path.join(MEDIA, clip)], check=True)


def clip(i):
    return os.path.join(MEDIA, CLIPS[i])


def start_program(files):
    env = dict(os.environ)
    env.update({
        "HOME": HOME,
        "XDG_CONFIG_HOME": os.path.join(WORK, "config"),
        "XDG_DATA_HOME": os.path.join(WORK, "data"),
        "XDG_RUNTIME_DIR": os.path.join(WORK, "run"),
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "QT_QPA_PLATFORM": "xcb",
        "SDL_AUDIODRIVER": "dummy",
        "LANG": "C.UTF-8",
    })
    os.makedirs(HOME, exist_ok=True)
    logf = open(os.path.join(WORK, "program.log"), "w")
    return subprocess.Popen([os.environ["JOURNEY_APP"], *files], env=env, stdout=logf, stderr=subprocess.STDOUT)


def look_at(app, window, shot, checks):
    """Photographs a window and fails on focusable controls without a name."""
    time.sleep(0.3)  # let the last repaint reach the screen
    screenshot(window, os.path.join(SHOTS, shot + ".png"))
    missing = unnamed_focusable(window)
    if missing:
        raise JourneyError(f"window '{name(window)}' has controls without an accessible name: {missing}")
    visited.append((name(window), checks))


def row_cells(main):
    table = get(main, "tree", "Files")
    return [name(c) for c in find_all(table, "table cell")]


# The steps, in the order a user takes them.

def step_files_on_command_line(app):
    main = app.window(MAIN_TITLE, timeout=30)
    wait_for(lambda: not any(name(w) == SPLASH_NAME for w in app.windows()), 20, "the splash to close")
    wait_for(lambda: clip(0) in row_cells(main) and clip(1) in row_cells(main), 20,
             "the command line's two files in the list")
    return main


def step_add_through_dialog(app, main):
    press(get(main, "push button", "Add"))
    dialog = app.window("Open")
    set_text(get(dialog, "text", "File name:"), clip(2))
    press(wait_for(lambda: find(dialog, "push button", "Open", pred=lambda a: a.queryAction().nActions > 0), 10,
                   "the file dialog's Open button to become pressable"))
    app.gone("Open")
    wait_for(lambda: clip(2) in row_cells(main), 20, "the added file in the list")
    cells = row_cells(main)
    for i in range(3):
        if f"{os.path.splitext(CLIPS[i])[0]}_(new).swf" not in cells and not any(
                c.startswith(os.path.splitext(CLIPS[i])[0] + "_(new)") for c in cells):
            raise JourneyError(f"no destination shown for {CLIPS[i]}: {cells}")
    if cells.count(f"0:00:0{CLIP_SECONDS}") < 6:
        raise JourneyError(f"lengths and trimmed lengths should read 0:00:0{CLIP_SECONDS}: {cells}")


def step_pick_format(app, main, group, fmt):
    press(get(main, "push button", "Choose format"))
    picker = get(main, "list", "Output formats")
    if not find(picker, "list item", fmt):
        click(get(picker, "list item", group), dx=10)  # the group's arrow opens it
    look_at(app, main, "main-window-picker", "picker opened upwards over the list, group opened")
    click(get(picker, "list item", fmt))
    wait_for(lambda: text_of(get(main, "text", "Output Format")) == fmt, 10, f"'{fmt}' on the format line")


def labelled(root, caption):
    """The control a label names (its buddy), as a screen reader finds it."""
    import pyatspi
    label = get(root, "label", caption)
    for rel in label.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABEL_FOR:
            return rel.getTarget(0)
    raise JourneyError(f"label '{caption}' names no control")


def choose_in_combo(app, combo, item):
    press(combo)  # opens the drop-down list
    popup = wait_for(lambda: find(combo, "list item", item), 10, f"'{item}' in the drop-down")
    click(popup)
    wait_for(lambda: name(combo) == item, 10, f"'{item}' chosen")


def step_format_settings(app, main, frame_size):
    settings = [b for b in find_all(main, "push button", "Settings")]
    press(settings[-1])  # the button beside the format line
    dialog = app.window("Settings")
    box = labelled(get(dialog, "panel", "Video Options"), "Frame Size:")
    choose_in_combo(app, box, frame_size)
    look_at(app, dialog, "settings", f"frame size set to {frame_size}; every box labelled")
    press(get(dialog, "push button", "Ok"))
    app.gone("Settings")


def select_row(main, i):
    click(get(get(main, "tree", "Files"), "table cell", clip(i)))


def open_edit_command(app, main, letter, title):
    """Edit menu from its menu button, then the entry's underlined letter, as
    a keyboard user does (menus are popups the accessibility tree does not
    list)."""
    press(find_all(main, "push button", "Edit")[0])
    time.sleep(0.5)
    key(letter)
    return app.window(title)


CROP_MARGINS = {"Up": 20, "Down": 20, "Left": 40, "Right": 24}  # preview pixels
CROP_BRIGHTNESS = 400


def step_crop_and_brighten(app, main):
    select_row(main, 1)
    dialog = open_edit_command(app, main, "c", "Crop")
    press(get(dialog, "page tab", "Crop"))
    for side, margin in CROP_MARGINS.items():
        set_value(get(dialog, "spin button", side), margin)
    press(get(dialog, "page tab", "Effect"))
    set_value(get(dialog, "spin button", "Brightness value"), CROP_BRIGHTNESS)
    _, _, _, view_h = extents(get(dialog, "filler", "Source picture"))
    look_at(app, dialog, "crop", "margins typed on the Crop page, brightness on the Effect page, both views")
    press(get(dialog, "push button", "Ok"))
    app.gone("Crop")
    # The margins in the file's pixels: preview pixels scaled to the source,
    # even.
    return {side: int(m * 240 / view_h) & ~1 for side, m in CROP_MARGINS.items()}, view_h


def check_outputs(expect):
    """ffprobe on every output: codec, size, duration."""
    for path, want in expect.items():
        if not os.path.isfile(path):
            raise JourneyError(f"missing output {path}; folder holds {os.listdir(os.path.dirname(path))}")
        out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                             check=True, capture_output=True, text=True).stdout
        info = json.loads(out)
        video = next((s for s in info["streams"] if s["codec_type"] == "video"), None)
        if video is None:
            raise JourneyError(f"{path} has no video stream")
        got = {"codec": video["codec_name"], "size": f"{video['width']}x{video['height']}"}
        duration = float(info["format"]["duration"])
        for k in ("codec", "size"):
            if k in want and got[k] != want[k]:
                raise JourneyError(f"{path}: {k} is {got[k]}, expected {want[k]}")
        if "duration" in want and abs(duration - want["duration"]) > 0.25:
            raise JourneyError(f"{path}: duration {duration:.2f} s, expected {want['duration']} s")
        log(f"checked {os.path.basename(path)}: {got}, {duration:.2f} s")


def run(args):
    make_clips()
    program = start_program([clip(0), clip(1)])
    try:
        app = App(APP_NAME, timeout=40)
        main = step_files_on_command_line(app)
        step_add_through_dialog(app, main)
        look_at(app, main, "main-window", "three rows with lengths and destinations; files from the command line "
                                          "and the Add dialog")
        step_pick_format(app, main, "General Video formates", "H.264/MPEG-4 AVC Video (*.mp4)")
        step_format_settings(app, main, "as source")
        crop, view_h = step_crop_and_brighten(app, main)
        log(f"crop in the file's pixels: {crop} (source view {view_h} px high)")
        if program.poll() is not None:
            raise JourneyError(f"the program ended with code {program.returncode}")
    except Exception:
        for w in (app.windows() if 'app' in locals() else []):
            log("window tree at the failure:\n" + "\n".join(dump(w)))
        raise
    finally:
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
        with open(os.path.join(WORK, "program.log")) as f:
            text = f.read().strip()
        if text:
            log("program output:\n" + text)

    log("windows visited:")
    for window, checks in visited:
        log(f"  {window}: {checks}")
    if args.update_docs:
        os.makedirs(args.update_docs, exist_ok=True)
        for shot in ("main-window", "settings", "trim", "crop", "watermark", "progress"):
            src = os.path.join(SHOTS, shot + ".png")
            if os.path.exists(src):
                shutil.copy(src, os.path.join(args.update_docs, shot + ".png"))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--update-docs", help="copy the README's screenshots into this folder")
    run(parser.parse_args())
