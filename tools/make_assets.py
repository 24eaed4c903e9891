#!/usr/bin/env python3
"""Draws the launcher's artwork into assets/: the two logos, one small card per catalogue
item (a tinted gradient with the item's name) and one emblem per class (assets/classes/, named
after the class in lower case), from src/catalog/catalogue.tsv.

Needs ImageMagick's `convert` and the DejaVu fonts. The pictures are committed, so the launcher
runs without this script; run it again after the catalogue changes:

    tools/make_assets.py            # writes every picture
    tools/make_assets.py --check    # lists catalogue items without a picture, exits 1 if any
"""
import argparse
import colorsys
import concurrent.futures
import hashlib
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CATALOGUE = ROOT / "src" / "catalog" / "catalogue.tsv"
ASSETS = ROOT / "assets"

# Item kind in the catalogue -> (folder under assets/, base hue of its cards, label on the card).
KINDS = {
    "skin": ("skins", 0.58, "SKIN"),
    "chicken": ("chickens", 0.12, "CHICKEN"),
    "mount": ("mounts", 0.33, "MOUNT"),
    "contrail": ("contrails", 0.78, "CONTRAIL"),
    "map_marker": ("map_markers", 0.95, "MAP MARKER"),
}
CARD = 128
# No timestamps or other metadata, so a rerun writes the same bytes.
PNG_OPTS = ["-depth", "8", "-strip", "-define", "png:exclude-chunks=date,time"]


def catalogue_items():
    """(kind, id, name) of every item that has a picture, each id once per kind."""
    seen = set()
    for line in CATALOGUE.read_text(encoding="ascii").splitlines():
        if not line or line.startswith("#"):
            continue
        kind, ident, name = line.split("\t")
        if kind in KINDS and (kind, ident) not in seen:
            seen.add((kind, ident))
            yield kind, int(ident), name


def catalogue_classes():
    """Names of the catalogue's classes, in stored order."""
    for line in CATALOGUE.read_text(encoding="ascii").splitlines():
        if line.startswith("class\t"):
            yield line.split("\t")[2]


def literal(text):
    """Text for ImageMagick's caption:/label:, which expand "%" escapes and read "@file"."""
    text = text.replace("\\", "\\\\").replace("%", "%%")
    return "\\" + text if text.startswith("@") else text


def tint(hue, ident, light):
    digest = hashlib.sha256(str(ident).encode()).digest()
    h = (hue + (digest[0] / 255.0 - 0.5) * 0.12) % 1.0
    s = 0.45 + digest[1] / 255.0 * 0.35
    r, g, b = colorsys.hls_to_rgb(h, light, s)
    return "#%02x%02x%02x" % (round(r * 255), round(g * 255), round(b * 255))


def card(kind, ident, name):
    folder, hue, label = KINDS[kind]
    out = ASSETS / folder / f"{ident}.png"
    cmd = [
        "convert", "-size", f"{CARD}x{CARD}",
        f"gradient:{tint(hue, ident, 0.52)}-{tint(hue, ident, 0.22)}",
        "(", "-size", f"{CARD - 16}x{CARD - 44}", "-background", "none", "-fill", "white",
        "-font", "DejaVu-Sans-Bold", "-gravity", "center", f"caption:{literal(name)}", ")",
        "-gravity", "center", "-geometry", "+0-6", "-composite",
        "-fill", "#ffffffb0", "-font", "DejaVu-Sans", "-pointsize", "10",
        "-gravity", "south", "-annotate", "+0+7", literal(label),
        "-colors", "48", *PNG_OPTS, f"PNG8:{out}",
    ]
    subprocess.run(cmd, check=True)
    return out


def class_emblem(index, name):
    """A round emblem with the class's initial, 128 x 128, on a transparent ground."""
    out = ASSETS / "classes" / f"{name.lower()}.png"
    hue = (0.08 + index * 0.17) % 1.0
    subprocess.run([
        "convert", "-size", f"{CARD}x{CARD}", "xc:none",
        "-fill", tint(hue, name, 0.30), "-stroke", "#fbbf24", "-strokewidth", "6",
        "-draw", f"circle {CARD // 2},{CARD // 2} {CARD // 2},6",
        "-stroke", "none", "-fill", "#fbbf24", "-font", "DejaVu-Sans-Bold", "-pointsize", "72",
        "-gravity", "center", "-annotate", "+0+2", literal(name[:1].upper()),
        *PNG_OPTS, str(out),
    ], check=True)
    return out


def logos():
    logo = ASSETS / "logo"
    logo.mkdir(parents=True, exist_ok=True)
    # Sign-in emblem: a ring with a tail (the Q of Qorv) over a dark disc, 512 x 512.
    subprocess.run([
        "convert", "-size", "512x512", "xc:none",
        "-fill", "#1b1f2e", "-draw", "circle 256,256 256,16",
        "-fill", "none", "-stroke", "#f2a93b", "-strokewidth", "44", "-draw", "circle 256,212 256,92",
        "-stroke", "#f2a93b", "-strokewidth", "44", "-draw", "line 300,262 372,338",
        "-stroke", "none", "-fill", "#ffffff", "-font", "DejaVu-Sans-Bold", "-pointsize", "60",
        "-gravity", "south", "-annotate", "+0+44", "QORV",
        *PNG_OPTS, str(logo / "Qorv.png"),
    ], check=True)
    # Header word mark: flat, no disc, 512 x 160.
    subprocess.run([
        "convert", "-size", "512x160", "xc:none",
        "-fill", "none", "-stroke", "#f2a93b", "-strokewidth", "16", "-draw", "circle 80,76 80,28",
        "-draw", "line 96,96 132,136",
        "-stroke", "none", "-fill", "#ffffff", "-font", "DejaVu-Sans-Bold", "-pointsize", "88",
        "-annotate", "+156+110", "QORV",
        *PNG_OPTS, str(logo / "Qorv_flat.png"),
    ], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="only list items without a picture")
    args = parser.parse_args()
    items = list(catalogue_items())
    if args.check:
        missing = [f"{KINDS[k][0]}/{i}.png" for k, i, _ in items if not (ASSETS / KINDS[k][0] / f"{i}.png").is_file()]
        missing += [f"classes/{n.lower()}.png" for n in catalogue_classes() if not (ASSETS / "classes" / f"{n.lower()}.png").is_file()]
        for m in missing:
            print(m)
        return 1 if missing else 0
    for folder, _, _ in KINDS.values():
        (ASSETS / folder).mkdir(parents=True, exist_ok=True)
    logos()
    (ASSETS / "classes").mkdir(parents=True, exist_ok=True)
    classes = [class_emblem(i, n) for i, n in enumerate(catalogue_classes())]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for f in pool.map(lambda it: card(*it), items):
            pass
    print(f"wrote {len(items)} item pictures, {len(classes)} class emblems and 2 logos under {ASSETS}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
