"""`filmlook preview` end to end: the real server, driven in headless
Chromium through selenium, checked against the command's own output."""

import http.client
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse
import urllib.request

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
from png import read_png  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")
COFFEE = os.path.join(DATA, "coffee.png")
CHELSEA = os.path.join(DATA, "chelsea.png")
PREVIEW_SIDE = 300  # coffee.png is 600 x 400: the preview shrinks it


def binary():
    path = os.environ.get("FILMLOOK_BINARY", "")
    if not os.access(path, os.X_OK):
        pytest.skip("the filmlook command is not built (FILMLOOK_BINARY)")
    return path


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    exports = tmp_path_factory.mktemp("exports")
    proc = subprocess.Popen(
        [binary(), "preview", COFFEE, CHELSEA, "--no-open", "--listen",
         "127.0.0.1:0", "--preview-size", str(PREVIEW_SIDE), "--export-dir",
         str(exports)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.search(r"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+))", line)
    assert match, "no URL printed: " + line + proc.stderr.read()
    yield {"url": match.group(1), "port": int(match.group(2)),
           "token": match.group(3), "exports": exports, "proc": proc}
    proc.send_signal(2)  # SIGINT stops it cleanly
    assert proc.wait(timeout=20) == 0


def get(server, path, params=None, host=None, token=True, method="GET"):
    q = dict(params or {})
    if token:
        q["t"] = server["token"]
    conn = http.client.HTTPConnection("127.0.0.1", server["port"], timeout=30)
    headers = {"Host": host} if host else {}
    conn.request(method, path + "?" + urllib.parse.urlencode(q), headers=headers)
    res = conn.getresponse()
    body = res.read()
    conn.close()
    return res.status, body


def command_png(tmp_path, *options):
    out = tmp_path / ("cmd-%d.png" % time.monotonic_ns())
    subprocess.run([binary(), COFFEE, str(out), "--quiet", "--resize",
                    "%dx%d>" % (PREVIEW_SIDE, PREVIEW_SIDE), *options],
                   check=True)
    return read_png(out)


class TestRefusals:
    @pytest.mark.parametrize("case", ["no token", "wrong token", "foreign host",
                                      "rebinding host"])
    def test_refused(self, server, case):
        kwargs = {
            "no token": {"token": False},
            "wrong token": {"token": False},
            "foreign host": {"host": "evil.example:%d" % server["port"]},
            "rebinding host": {"host": "attacker.test"},
        }[case]
        params = {"t": "0" * 32} if case == "wrong token" else None
        for path in ["/", "/api/state", "/api/render", "/api/original"]:
            status, _ = get(server, path, params, **kwargs)
            assert status == 403, (case, path)

    def test_bad_values_are_refused_as_the_command_refuses_them(self, server):
        status, body = get(server, "/api/render", {"vignette": "1.5"})
        assert status == 400 and b"vignette 1.5 is outside 0 to 1" in body
        status, body = get(server, "/api/render", {"style": "nosuch"})
        assert status == 400 and b"nosuch" in body
        status, body = get(server, "/api/render", {"../../etc/passwd": "1"})
        assert status == 400
        status, body = get(server, "/api/render", {"photo": "7"})
        assert status == 400

    def test_only_its_own_routes(self, server):
        for path in ["/etc/passwd", "/data/coffee.png", "/../README.md"]:
            status, _ = get(server, path)
            assert status == 404, path


class TestRenders:
    def test_a_render_overtaken_by_a_newer_one_sends_nothing(self, server):
        status, body = get(server, "/api/render", {"photo": "1", "seq": "50"})
        assert status == 200 and body[:2] == b"\xff\xd8"
        # No error status: the browser logs those, and this one is normal.
        status, body = get(server, "/api/render", {"photo": "1", "seq": "49"})
        assert (status, body) == (204, b"")

    def test_preview_equals_the_command_at_that_size(self, server, tmp_path):
        params = {"photo": "0", "format": "png", "style": "warm",
                  "vignette": "0.7", "stretch-x": "auto"}
        status, body = get(server, "/api/render", params)
        assert status == 200
        path = tmp_path / "preview.png"
        path.write_bytes(body)
        shown = read_png(path)
        assert shown.shape == (200, 300, 3)
        expected = command_png(tmp_path, "--style", "warm", "--vignette", "0.7")
        assert (shown == expected).all()


    @pytest.mark.parametrize("params,lines,absent", [
        # night's saturation 1.1 x 2 is beyond a style file's 2: it stays an
        # option; the grain given replaces the style's own.
        ({"style": "night", "saturation": "2", "grain": "0.2"},
         ["grain = 0.2", "saturation = 1.1", "--saturation 2"],
         ["grain = 0.45"]),
        ({"style": "warm", "saturation": "1.2", "vignette": "0.6"},
         ["saturation = 1.26", "--vignette 0.6"], ["--saturation"]),
    ])
    def test_a_saved_style_file_reproduces_the_render(self, server, tmp_path,
                                                       params, lines, absent):
        status, body = get(server, "/api/style-file", params)
        assert status == 200
        text = body.decode()
        for line in lines:
            assert line in text
        for line in absent:
            assert line not in text
        saved = tmp_path / "saved.txt"
        saved.write_text(text)
        name = re.search(r"^\[style (.+)\]$", text, re.M).group(1)
        command = [l for l in text.splitlines() if l.startswith("#   filmlook")]
        extra = command[0].split()[4:]
        extra = [str(saved) if a == "THIS_FILE" else a for a in extra]
        assert extra[:4] == ["--style-file", str(saved), "--style", name]
        status, body = get(server, "/api/render",
                           dict(params, photo="0", format="png"))
        shown_path = tmp_path / "shown.png"
        shown_path.write_bytes(body)
        assert (read_png(shown_path) == command_png(tmp_path, *extra)).all()


@pytest.fixture(scope="module")
def downloads(tmp_path_factory):
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="module")
def browser(downloads):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip("python3-selenium is not installed (./dev test installs it)")
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        pytest.skip("chromium and chromedriver are not installed "
                    "(./dev test installs them)")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for arg in ["--headless", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--window-size=1400,900"]:
        opts.add_argument(arg)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    opts.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False})
    drv = webdriver.Chrome(service=Service(driver_path), options=opts)
    yield drv
    drv.quit()


def wait_for(drv, script, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = drv.execute_script("return " + script)
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + script)


def shown_png(server, drv, tmp_path):
    """The picture the page shows, fetched again as PNG by its query."""
    query = dict(urllib.parse.parse_qsl(
        drv.execute_script("return window.filmlook.shownQuery")))
    query["format"] = "png"
    status, body = get(server, "/api/render", query)
    assert status == 200
    path = tmp_path / ("shown-%d.png" % time.monotonic_ns())
    path.write_bytes(body)
    return read_png(path), query


class TestPage:
    def test_page_in_a_real_browser(self, server, browser, downloads, tmp_path):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys

        drv = browser
        drv.get(server["url"])
        wait_for(drv, "window.filmlook.renders >= 1")
        # A control for every setting of the table, with its range.
        status, body = get(server, "/api/state")
        import json
        state = json.loads(body)
        for n in state["settings"]:
            el = drv.find_element(By.ID, "setting-" + n["option"])
            assert float(el.get_attribute("min")) == n["min"]
            assert float(el.get_attribute("max")) == n["max"]
        assert len(drv.find_elements(By.CSS_SELECTOR, "#styles button")) == \
            len(state["styles"])

        # Moving a slider changes the shown picture, and it is what the
        # command gives for the same settings at that size.
        first = drv.find_element(By.ID, "after").get_attribute("src")
        before_renders = drv.execute_script("return window.filmlook.renders")
        slider = drv.find_element(By.ID, "setting-vignette")
        slider.click()
        for _ in range(20):
            slider.send_keys(Keys.ARROW_RIGHT)
        wait_for(drv, "window.filmlook.shownQuery.includes('vignette=')")
        wait_for(drv, "window.filmlook.renders > %d" % before_renders)
        time.sleep(0.3)  # let the last key's render land
        wait_for(drv, "document.getElementById('after').dataset.query == "
                      "window.filmlook.shownQuery")
        assert drv.find_element(By.ID, "after").get_attribute("src") != first
        shown, query = shown_png(server, drv, tmp_path)
        expected = command_png(tmp_path, "--vignette", query["vignette"])
        assert (shown == expected).all()
        print("\nslider to new picture: %.0f ms" %
              drv.execute_script("return window.filmlook.lastRenderMs"))

        # Switching style.
        drv.find_element(By.CSS_SELECTOR, "#styles button[data-style=mono]").click()
        wait_for(drv, "window.filmlook.shownQuery.includes('style=mono')")
        shown, query = shown_png(server, drv, tmp_path)
        expected = command_png(tmp_path, "--style", "mono", "--vignette",
                               query["vignette"])
        assert (shown == expected).all()
        assert "--style mono" in drv.find_element(By.ID, "command").get_attribute("value")

        # Before/after: dragging the split uncovers the photo as it is, and
        # holding B shows it whole.
        split = drv.find_element(By.ID, "split")
        ActionChains(drv).click_and_hold(split).move_by_offset(150, 0).release().perform()
        clip = drv.execute_script("return document.getElementById('before').style.clipPath")
        right = float(re.search(r"inset\(0(?:px)? ([\d.]+)%", clip).group(1))
        assert 0 < right < 100
        ActionChains(drv).key_down("b").perform()
        assert drv.execute_script(
            "return document.getElementById('before').style.clipPath") == "none"
        ActionChains(drv).key_up("b").perform()
        assert drv.execute_script(
            "return document.getElementById('before').style.clipPath") == clip

        # "Save style file" gives a file the command takes, and with the
        # options its first lines name it reproduces the look shown.
        for _ in range(3):
            drv.find_element(By.ID, "setting-saturation").send_keys(Keys.ARROW_RIGHT)
        wait_for(drv, "window.filmlook.shownQuery.includes('saturation=')")
        time.sleep(0.3)
        wait_for(drv, "document.getElementById('after').dataset.query == "
                      "window.filmlook.shownQuery")
        shown, query = shown_png(server, drv, tmp_path)
        drv.find_element(By.ID, "save-style").click()
        name = wait_for(drv, "window.filmlook.savedStyle")
        saved = downloads / (name + ".txt")
        deadline = time.monotonic() + 20
        while not saved.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        text = saved.read_text()
        command = [line for line in text.splitlines()
                   if line.startswith("#   filmlook PHOTO OUT")]
        extra = command[0].split()[4:] if command else []
        extra = [str(saved) if a == "THIS_FILE" else a for a in extra]
        if not command:
            extra = ["--style-file", str(saved), "--style", name]
        assert "--saturation" not in extra  # folded into the style
        expected = command_png(tmp_path, *extra)
        assert (shown == expected).all()

        # Export writes the full-size file, the same bytes as the command.
        drv.find_element(By.ID, "export").click()
        exported = wait_for(drv, "window.filmlook.exported")
        assert os.path.dirname(exported) == str(server["exports"])
        cmd_out = tmp_path / "cmd-export.jpg"
        subprocess.run([binary(), COFFEE, str(cmd_out), "--quiet", "--style",
                        "mono", "--vignette", query["vignette"],
                        "--saturation", query["saturation"]], check=True)
        with open(exported, "rb") as f:
            assert f.read() == cmd_out.read_bytes()

        errors = [e for e in drv.get_log("browser") if e["level"] == "SEVERE"]
        assert errors == []


class TestContactSheet:
    TILE = 360  # the sheet's default tile side
    GAP = 16

    def test_tiles_are_the_looks_and_labels_differ(self, tmp_path):
        out = tmp_path / "sheet.png"
        subprocess.run([binary(), COFFEE, "--contact-sheet", str(out),
                        "--styles", "warm,mono", "--vignette", "0.6",
                        "--quiet"], check=True)
        sheet = read_png(out)
        tile_h, tile_w = 240, 360  # coffee.png fitted inside 360 x 360
        label_h = 2 * max(12, self.TILE // 18)
        assert sheet.shape == (tile_h + label_h + 2 * self.GAP,
                               2 * (tile_w + self.GAP) + self.GAP, 3)
        labels = []
        for i, style in enumerate(["warm", "mono"]):
            cmd = tmp_path / (style + ".png")
            subprocess.run([binary(), COFFEE, str(cmd), "--quiet", "--resize",
                            "360x360>", "--style", style, "--vignette", "0.6"],
                           check=True)
            x0 = self.GAP + i * (tile_w + self.GAP)
            tile = sheet[self.GAP:self.GAP + tile_h, x0:x0 + tile_w]
            assert (tile == read_png(cmd)).all(), style
            label = sheet[self.GAP + tile_h:self.GAP + tile_h + label_h,
                          x0:x0 + tile_w].astype(int)
            # Text: light pixels on the dark background.
            assert (label.max(axis=2) > 150).sum() > 50, style
            labels.append(label)
        assert (labels[0] != labels[1]).any()

    @pytest.mark.parametrize("args,status,message", [
        (["--styles", "nosuch"], 1, "nosuch"),
        (["--styles", "warm", "--vignette", "2"], 2, "vignette 2 is outside"),
    ])
    def test_refusals(self, tmp_path, args, status, message):
        out = tmp_path / "sheet.jpg"
        r = subprocess.run([binary(), COFFEE, "--contact-sheet", str(out),
                            *args], capture_output=True, text=True)
        assert r.returncode == status and message in r.stderr
        assert not out.exists()

    def test_styles_without_a_sheet_is_a_usage_error(self, tmp_path):
        r = subprocess.run([binary(), COFFEE, str(tmp_path / "o.jpg"),
                            "--styles", "warm"], capture_output=True, text=True)
        assert r.returncode == 2 and "--contact-sheet" in r.stderr
