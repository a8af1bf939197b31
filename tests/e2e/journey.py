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
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from atspi_driver import (App, JourneyError, click, dump, extents, find, find_all, focus, get, key, name,  # noqa: E402
                          press, role, screenshot, set_text, set_value, text_of, unnamed_focusable, wait_for)

MAIN_TITLE = "Vantic SWF Converter"
APP_NAME = "vantic"
SPLASH_NAME = "Vantic Video Converter is starting"

WORK = os.environ["JOURNEY_WORK"]
SHOTS = os.environ["JOURNEY_SHOTS"]
MEDIA = os.path.join(WORK, "media")
HOME = os.path.join(WORK, "home")
OUTPUT = os.path.join(HOME, "reelshift")

OPENED = os.path.join(WORK, "opened.txt")  # what the program asked the desktop to open

CLIP_SECONDS = 6
CLIPS = ["beach.mp4", "city.mp4", "garden.mp4"]
BAND = 24  # a white band at the left of the second clip, which its crop removes
GREY = (200, 150, 80, 60)  # and a mid-grey box (x, y, w, h) that shows its brightness

visited = []  # (window, what was checked) for the report


def log(text):
    print(f"journey: {text}", flush=True)


def make_clips():
    os.makedirs(MEDIA, exist_ok=True)
    for i, clip in enumerate(CLIPS):
        band = (f",drawbox=x=0:y=0:w={BAND}:h=ih:color=white:t=fill"
                f",drawbox=x={GREY[0]}:y={GREY[1]}:w={GREY[2]}:h={GREY[3]}:color=gray:t=fill") if i == 1 else ""
        subprocess.run(["ffmpeg", "-v", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={CLIP_SECONDS}{band}",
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
        "VANTIC_NO_POWER_OFF": "1",
    })
    os.makedirs(HOME, exist_ok=True)
    # The desktop's opener, recorded instead of starting a file manager.
    bindir = os.path.join(WORK, "bin")
    os.makedirs(bindir, exist_ok=True)
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\necho "$@" >> "{OPENED}"\n')
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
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
    # Qt's own file dialog: photographed, its controls are Qt's to name.
    time.sleep(0.3)
    screenshot(dialog, os.path.join(SHOTS, "add-dialog.png"))
    visited.append(("Open (Qt's file dialog)", "path typed into File name, Open pressed"))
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
    want = [os.path.splitext(c)[0] + "_(new).mp4" for c in CLIPS]
    wait_for(lambda: all(w in row_cells(main) for w in want), 10, f"the destinations {want} for the new format")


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


TRIM = (1, 4)  # seconds kept of the first clip


def step_trim(app, main):
    select_row(main, 0)
    dialog = open_edit_command(app, main, "t", "Trim")
    # The keyboard on the trim bar: arrows move the start by a second, with
    # Shift the end.
    focus(get(dialog, "slider", "Trim Range"))
    for _ in range(TRIM[0]):
        key("Right")
    for _ in range(CLIP_SECONDS - TRIM[1]):
        key("shift+Left")
    wait_for(lambda: text_of(get(dialog, "text", "Trim Start")) == f"0:00:0{TRIM[0]}", 10, "the trim start")
    wait_for(lambda: text_of(get(dialog, "text", "Trim End")) == f"0:00:0{TRIM[1]}", 10, "the trim end")
    look_at(app, dialog, "trim", "markers moved from the keyboard, start and end shown")
    press(get(dialog, "push button", "Ok"))
    app.gone("Trim")
    want = f"0:00:0{TRIM[1] - TRIM[0]}"
    wait_for(lambda: row_cells(main)[2] == want, 10, f"Trimmed Length {want} on the first row: {row_cells(main)}")


WATERMARK_TEXT = "Vantic"
WATERMARK_PERIOD = (2, 4)
WATERMARK_AT = (86, 95)  # where a new text layer lands on a 320x240 picture (its position boxes)


def step_watermark(app, main):
    select_row(main, 2)
    dialog = open_edit_command(app, main, "v", "Watermark")
    press(get(dialog, "push button", "Add Text"))
    time.sleep(0.5)
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "30", WATERMARK_TEXT], check=True)
    key("Return")
    # On an opaque background, so the text shows over every colour.
    press(get(dialog, "radio button", "Background color"))
    # The period from the keyboard on its bar: arrows move the start by a
    # second, with Shift the end.
    focus(get(dialog, "slider", "Period"))
    for _ in range(WATERMARK_PERIOD[0]):
        key("Right")
    for _ in range(CLIP_SECONDS - WATERMARK_PERIOD[1]):
        key("shift+Left")
    wait_for(lambda: text_of(get(dialog, "text", "Start time")) == f"0:00:0{WATERMARK_PERIOD[0]}", 10,
             "the period's start")
    wait_for(lambda: text_of(get(dialog, "text", "End Time")) == f"0:00:0{WATERMARK_PERIOD[1]}", 10,
             "the period's end")
    # The picture at the middle of the period, where the layer shows.
    seek = get(dialog, "slider", "Position").queryValue()
    seek.currentValue = seek.maximumValue * sum(WATERMARK_PERIOD) / 2 / CLIP_SECONDS
    time.sleep(1.5)
    look_at(app, dialog, "watermark", "a text layer typed in the list on a background, its period set on the "
                                      "period bar from the keyboard; the layer over the picture")
    press(get(dialog, "push button", "Ok"))
    app.gone("Watermark")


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


def step_preview_and_snapshot(app, main):
    select_row(main, 2)
    press(get(main, "push button", "Play"))
    panel = get(main, "filler", "Preview")
    wait_for(lambda: any(name(l).startswith("0:00:0") and name(l) != "0:00:00 / "
                         for l in find_all(panel, "label") if name(l).endswith("/ ")), 15,
             "the preview's time to run")
    press(get(main, "push button", "Pause"))
    press(get(main, "push button", "Snapshot"))
    wait_for(lambda: all(os.path.exists(os.path.join(OUTPUT, f)) for f in SNAPSHOTS), 10, f"the snapshots {SNAPSHOTS}")
    wait_for(lambda: os.path.exists(OPENED) and OUTPUT in open(OPENED).read(), 10,
             "the snapshot folder to be opened on the desktop")
    os.remove(OPENED)
    look_at(app, main, "main-window", "preview playing the selected row, paused, snapshot taken")


SNAPSHOTS = ["Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg"]


def checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def step_convert(app, main):
    press(find_all(main, "push button", "Start")[-1])
    progress = app.window("Progress")
    opener = get(progress, "check box", "Open the output folder after conversion")
    if not checked(opener):
        raise JourneyError("the open-folder box starts cleared")
    wait_for(lambda: find(progress, "label", "Progress: [2/3]"), 120, "the second file converting ([2/3])")
    look_at(app, progress, "progress", "counter [2/3], file, times, size, picture of the file converting")
    wait_for(lambda: not any(name(w) == "Progress" for w in app.windows()), 300, "the run to end")
    for w in app.windows():
        if name(w) != MAIN_TITLE:
            raise JourneyError(f"a window '{name(w)}' came up after a clean run:\n" + "\n".join(dump(w)))
    wait_for(lambda: os.path.exists(OPENED) and OUTPUT in open(OPENED).read(), 10, "the output folder to open")
    cells = row_cells(main)
    if [cells[5 * i + 4] for i in range(3)] != ["100%"] * 3:
        raise JourneyError(f"every row should read 100%: {cells}")


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def frame_stat(path, at, filters, key_name):
    """One statistic of the picture at a time, through ffmpeg's filters."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at), "-i", path, "-frames:v", "1",
                          "-vf", f"{filters},metadata=print:key={key_name}:file=-", "-f", "null", "-"],
                         check=True, capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1].split("=")[1])


def psnr(path_a, path_b, at, region=None):
    """PSNR of the pictures at a time (of one area of them, given as a crop)."""
    graph = f"[0:v]{region}[a];[1:v]{region}[b];[a][b]psnr=stats_file=-" if region else \
        "[0:v][1:v]psnr=stats_file=-"
    out = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at), "-i", path_a, "-ss", str(at), "-i", path_b,
                          "-frames:v", "1", "-lavfi", graph, "-f", "null", "-"],
                         check=True, capture_output=True, text=True).stdout
    value = out.split("psnr_avg:")[1].split()[0]
    return 100.0 if value == "inf" else float(value)


def check_outputs(expect):
    """ffprobe on every output: codec, size, duration."""
    for path, want in expect.items():
        if not os.path.isfile(path):
            raise JourneyError(f"missing output {path}; folder holds {os.listdir(os.path.dirname(path))}")
        info = ffprobe(path)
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


crop = {}


def run(args):
    make_clips()
    program = start_program([clip(0), clip(1)])
    try:
        app = App(APP_NAME, timeout=40)
        main = step_files_on_command_line(app)
        step_add_through_dialog(app, main)
        look_at(app, main, "main-window-files", "three rows with lengths and destinations; files from the command "
                                                "line and the Add dialog")
        step_pick_format(app, main, "General Video formates", "H.264/MPEG-4 AVC Video (*.mp4)")
        step_format_settings(app, main, "as source")
        step_trim(app, main)
        global crop
        crop, view_h = step_crop_and_brighten(app, main)
        log(f"crop in the file's pixels: {crop} (source view {view_h} px high)")
        step_watermark(app, main)
        step_preview_and_snapshot(app, main)
        step_convert(app, main)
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

    out = {i: os.path.join(OUTPUT, os.path.splitext(CLIPS[i])[0] + "_(new).mp4") for i in range(3)}
    crop_w = 320 - crop["Left"] - crop["Right"]
    crop_h = 240 - crop["Up"] - crop["Down"]
    check_outputs({
        out[0]: {"codec": "h264", "size": "320x240", "duration": TRIM[1] - TRIM[0]},
        out[1]: {"codec": "h264", "size": "320x240", "duration": CLIP_SECONDS},
        out[2]: {"codec": "h264", "size": "320x240", "duration": CLIP_SECONDS},
    })
    # The trimmed file starts at the trim point: its first picture is the
    # source's picture there.
    first = psnr(out[0], clip(0), 0)
    shifted = subprocess.run(["ffmpeg", "-v", "error", "-i", out[0], "-ss", str(TRIM[0]), "-i", clip(0),
                              "-frames:v", "1", "-lavfi", "[0:v][1:v]psnr=stats_file=-", "-f", "null", "-"],
                             check=True, capture_output=True, text=True).stdout
    at_trim = float(shifted.split("psnr_avg:")[1].split()[0].replace("inf", "100"))
    if at_trim < first + 5 and at_trim < 30:
        raise JourneyError(f"the trimmed file's first picture is not the source's at {TRIM[0]} s "
                           f"(PSNR {at_trim:.1f} dB against it, {first:.1f} dB against the start)")
    # Cropped and brightened: the grey box, where it lands after the crop
    # scaled to the frame, is brighter than in the source.
    gx, gy, gw, gh = GREY
    sx, sy = 320 / crop_w, 240 / crop_h
    inner = (int((gx + 10 - crop["Left"]) * sx), int((gy + 10 - crop["Up"]) * sy),
             int((gw - 20) * sx), int((gh - 20) * sy))
    bright = frame_stat(out[1], 2.0, f"crop={inner[2]}:{inner[3]}:{inner[0]}:{inner[1]},signalstats",
                        "lavfi.signalstats.YAVG")
    plain = frame_stat(clip(1), 2.0, f"crop={gw - 20}:{gh - 20}:{gx + 10}:{gy + 10},signalstats",
                       "lavfi.signalstats.YAVG")
    if bright < plain + 30:
        raise JourneyError(f"the cropped file is not brightened: grey box luma {bright:.1f} against {plain:.1f}")
    log(f"checked brightness: the grey box's luma {bright:.1f} against the source's {plain:.1f}")
    # The crop removed the source's white band at the left edge; the frame
    # size is the source's, so the kept area fills it.
    edge = "crop=4:ih:0:0,signalstats"
    if frame_stat(clip(1), 2.0, edge, "lavfi.signalstats.YAVG") < 230:
        raise JourneyError("the second clip lacks its white band")
    cut = frame_stat(out[1], 2.0, edge, "lavfi.signalstats.YAVG")
    if cut > 200:
        raise JourneyError(f"the crop left the white band at the left edge (mean luma {cut:.1f})")
    log(f"checked crop: the left edge's mean luma is {cut:.1f} where the source's band is white")
    # The watermark shows only in its period: inside it the picture differs
    # from the source where the text lies (the layer's place, from its
    # position boxes), outside it matches.
    region = f"crop=60:24:{WATERMARK_AT[0] + 8}:{WATERMARK_AT[1] + 10}"
    inside = psnr(out[2], clip(2), sum(WATERMARK_PERIOD) / 2, region)
    outside = [psnr(out[2], clip(2), t, region) for t in (WATERMARK_PERIOD[0] - 1, WATERMARK_PERIOD[1] + 1)]
    if inside > 20 or not all(o > inside + 10 for o in outside):
        raise JourneyError(f"watermark period: PSNR {inside:.1f} dB inside it where the text lies, "
                           f"{[round(o, 1) for o in outside]} outside")
    log(f"checked watermark: PSNR {inside:.1f} dB against the source where the text lies inside its period, "
        f"{[round(o, 1) for o in outside]} before and after it")
    for snap in SNAPSHOTS:
        info = ffprobe(os.path.join(OUTPUT, snap))
        size = f"{info['streams'][0]['width']}x{info['streams'][0]['height']}"
        if "full" in snap and size != "320x240":
            raise JourneyError(f"{snap} is {size}, expected the picture's 320x240")
        log(f"checked {snap}: {size}")

    log("windows visited:")
    for window, checks in visited:
        log(f"  {window}: {checks}")
    if args.update_docs:
        os.makedirs(args.update_docs, exist_ok=True)
        for shot in ("main-window", "main-window-picker", "settings", "trim", "crop", "watermark", "progress"):
            src = os.path.join(SHOTS, shot + ".png")
            if os.path.exists(src):
                subprocess.run(["convert", src, "-strip", os.path.join(args.update_docs, shot + ".png")], check=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--update-docs", help="copy the README's screenshots into this folder")
    run(parser.parse_args())
