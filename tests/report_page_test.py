#!/usr/bin/env python3
"""The daylight report page in a real browser: `skylight report` writes a
page, headless Chromium opens it from disk (no server) and the page's own
self-check (#selftest) moves the time slider to the last instant and writes
what it shows. Checks: no console message at all, the slider at the last
frame showing that instant's sun altitude from the data, every chart with
one point per row (per finite figure), and a screenshot written as an
artefact.

    report_page_test.py SKYLIGHT_TOOL ARTEFACT_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("report_page_test: FAILED: " + message)
    sys.exit(1)


def chromium():
    for name in (os.environ.get("SKYLIGHT_CHROMIUM", ""), "chromium", "chromium-browser",
                 "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    fail("no Chromium found (install Debian's chromium: scripts/setup), so the report page "
         "cannot be checked in a browser")


def browser(binary, profile, *args):
    flags = [binary, "--headless", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0",
             "--virtual-time-budget=5000"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium does not start as root without it
    try:
        return subprocess.run(flags + list(args), capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        fail("Chromium could not run: %s" % e)


def main():
    tool, artefacts = sys.argv[1], sys.argv[2]
    binary = chromium()
    with tempfile.TemporaryDirectory(prefix="skylight_report_") as tmp:
        out = os.path.join(tmp, "report")
        made = subprocess.run(
            [tool, "report", "-o", out, "--lat", "48.14", "--lon", "11.58", "--utc-offset",
             "+02:00", "--from", "2015-06-21T02:00", "--to", "2015-06-21T23:00", "--step", "1h",
             "--samples", "4", "--frame-width", "64", "--surface", "180,90"],
            capture_output=True, text=True)
        if made.returncode != 0:
            fail("skylight report exited %d: %s" % (made.returncode, made.stderr))
        data_text = open(os.path.join(out, "data.js")).read()
        data = json.loads(data_text[data_text.index("=") + 1:data_text.rindex(";")])
        rows = data["rows"]

        profile = os.path.join(tmp, "profile")
        page = "file://" + os.path.join(out, "index.html")
        run = browser(binary, profile, "--dump-dom", page + "#selftest")
        if run.returncode != 0 or "<html" not in run.stdout:
            fail("Chromium did not load the page (exit %d): %s" % (run.returncode,
                                                                   run.stderr[-2000:]))
        console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
        if console:
            fail("the page wrote to the console:\n" + "\n".join(console))
        m = re.search(r'<pre id="selftest">([^<]*)</pre>', run.stdout)
        if not m:
            fail("the page's self-check wrote nothing")
        shown = json.loads(m.group(1).replace("&quot;", '"'))

        last = len(rows) - 1
        if shown["frame"] != last or shown["rows"] != len(rows):
            fail("slider at %s of %s rows, expected %d of %d" % (shown["frame"], shown["rows"],
                                                                 last, len(rows)))
        expected = "%.2f" % rows[last]["sun_altitude_deg"]
        if shown["sun_altitude_shown"] != expected:
            fail("the page shows sun altitude %s at the last instant, the data %s" %
                 (shown["sun_altitude_shown"], expected))
        log_charts = {"chart-zenith"}
        for chart, series in shown["points"].items():
            for s in series:
                values = [r.get(s["key"]) for r in rows]
                finite = [v for v in values if isinstance(v, (int, float)) and
                          (chart not in log_charts or v > 0)]
                if s["count"] != len(finite):
                    fail("%s %s: %d points for %d rows with the figure" % (chart, s["key"],
                                                                           s["count"], len(finite)))
        if shown["points"]["chart-altitude"][0]["count"] != len(rows):
            fail("the altitude chart misses rows")

        os.makedirs(artefacts, exist_ok=True)
        shot = os.path.join(artefacts, "report_page.png")
        run = browser(binary, profile, "--hide-scrollbars", "--window-size=1280,1500",
                      "--screenshot=" + shot, page)
        if run.returncode != 0 or not os.path.exists(shot) or os.path.getsize(shot) < 1000:
            fail("no screenshot (exit %d): %s" % (run.returncode, run.stderr[-2000:]))
    print("report_page_test: page loaded, slider at the last of %d instants, sun altitude %s, "
          "charts complete, screenshot %s" % (len(rows), expected, shot))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
