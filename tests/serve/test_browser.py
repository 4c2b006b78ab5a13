"""The page in a real browser (headless Chromium through Selenium): it loads, opens a folder,
searches, previews a text, an image and a sound, follows the size map, runs nothing of the
hostile entries, and looks like something (a screenshot that is not blank)."""

import os
import shutil
import struct
import tempfile
import zlib

import pytest

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
SCREENSHOT = os.environ.get("SERVE_SCREENSHOT")  # where to keep the screenshot, if anywhere


@pytest.fixture(scope="module")
def browser():
    if not os.path.exists(CHROMEDRIVER):
        pytest.skip("no chromedriver")
    profile = tempfile.mkdtemp(prefix="pck-serve-chromium-")
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--no-first-run", "--disable-sync",
                 "--window-size=1280,800", "--autoplay-policy=no-user-gesture-required",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start its sandbox as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = webdriver.chrome.service.Service(CHROMEDRIVER)
    driver = webdriver.Chrome(service=service, options=options)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def wait(driver, condition, seconds=10):
    return WebDriverWait(driver, seconds).until(lambda d: condition(d))


def row(driver, name):
    return wait(driver, lambda d: d.find_element(By.CSS_SELECTOR, f'#rows .row[data-name="{name}"]'))


def noalert(driver):
    try:
        text = driver.switch_to.alert.text
    except NoAlertPresentException:
        return
    pytest.fail(f"a hostile entry ran a script: alert({text})")


def distinctpixels(png):
    """How many distinct byte values the image data of a PNG hold: 1 or 2 for a blank page."""
    at, data = 8, b""
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IDAT":
            data += png[at + 8:at + 8 + length]
        at += 12 + length
    return len(set(zlib.decompress(data)))


def test_page(served, browser, damagedreason, tmp_path):
    browser.get(served.url)
    # The root: folders first, the refused entry marked with its reason.
    row(browser, "docs")
    escape = row(browser, "../escape.txt")
    assert "unsafe path" in escape.text
    names = [e.get_attribute("data-name") for e in browser.find_elements(By.CSS_SELECTOR, "#rows .row")]
    assert names.index("sounds") < names.index("../escape.txt")

    # A folder, and a text in it with its encoding.
    row(browser, "docs").click()
    wait(browser, lambda d: "docs" in d.find_element(By.ID, "trail").text)
    row(browser, "readme.txt").click()
    text = wait(browser, lambda d: d.find_element(By.ID, "text"))
    assert text.text.startswith("Readme of the sample: ünïcödé text.")
    assert "utf-8" in browser.find_element(By.ID, "encoding").text
    row(browser, "legacy.txt").click()
    wait(browser, lambda d: "crème" in d.find_element(By.ID, "text").text)
    assert "windows-1252" in browser.find_element(By.ID, "encoding").text

    # Search as pck list PATTERN matches, with the count.
    search = browser.find_element(By.ID, "search")
    search.send_keys("images\n")
    wait(browser, lambda d: d.find_element(By.ID, "count").text == "3 matches")
    row(browser, "images/gradient.png").click()
    image = wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#previewbody img"))
    wait(browser, lambda d: d.execute_script("return arguments[0].naturalWidth", image) == 64)
    row(browser, "images/hostile.svg").click()
    wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#previewbody img"))
    noalert(browser)

    # A sound the browser plays, and seeks in (ranges into deflated data).
    search.clear()
    search.send_keys("*.wav\n")
    row(browser, "sounds/tone.wav").click()
    audio = wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#previewbody audio"))
    duration = wait(browser, lambda d: d.execute_script(
        "return arguments[0].readyState >= 1 && arguments[0].duration", audio))
    assert abs(duration - 2.0) < 0.01
    browser.execute_script("arguments[0].currentTime = 1.5", audio)
    wait(browser, lambda d: d.execute_script("return !arguments[0].seeking && arguments[0].currentTime >= 1.5", audio))

    # Hostile contents stay text; damaged data show the reason.
    search.clear()
    search.send_keys("pages\n")
    row(browser, "pages/evil.html").click()
    wait(browser, lambda d: "<script>" in d.find_element(By.ID, "text").text)
    search.clear()
    search.send_keys("broken\n")
    row(browser, "broken/damaged.txt").click()
    error = wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#previewbody .error"))
    assert error.text == damagedreason
    noalert(browser)

    # The size map of the root, into a folder by a click.
    browser.find_element(By.CSS_SELECTOR, "#trail a").click()
    browser.find_element(By.ID, "mapbutton").click()
    tile = wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, '#map .tile[data-name="sounds"]'))
    biggest = browser.find_element(By.CSS_SELECTOR, "#map .tile")
    assert biggest.get_attribute("data-name") == "big"
    tile.click()
    wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, '#map .tile[data-name="tone.wav"]'))
    assert "sounds" in browser.find_element(By.ID, "trail").text
    browser.find_element(By.ID, "mapbutton").click()

    # What it looks like, with an image in the preview.
    row(browser, "tone.wav")
    browser.find_element(By.CSS_SELECTOR, "#trail a").click()
    row(browser, "images").click()
    row(browser, "gradient.png").click()
    image = wait(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#previewbody img"))
    wait(browser, lambda d: d.execute_script("return arguments[0].complete", image))
    shot = browser.get_screenshot_as_png()
    (tmp_path / "page.png").write_bytes(shot)
    if SCREENSHOT:
        with open(SCREENSHOT, "wb") as kept:
            kept.write(shot)
    assert distinctpixels(shot) > 50
    noalert(browser)
    # The page keeps to its own policy: nothing it does is blocked.
    blocked = [entry["message"] for entry in browser.get_log("browser")
               if "Content Security Policy" in entry["message"]]
    assert blocked == []
